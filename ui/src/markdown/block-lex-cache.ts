/**
 * Block lexing of a run of texts that differ from each other in a few places.
 * Loading a note lifts pieces out of it pass by pass, and several passes need
 * the block structure of the text as the previous pass left it: each of those
 * used to lex the whole note again.
 *
 * markdown-it lexes top-level blocks one after another with no state carried
 * between them: a block's tokens depend only on the lines from its first line
 * to the point where its rule stopped looking. So a block of the previous text
 * whose lines, and the lines its rule looked at past its end, stand unchanged
 * in the new text has the same tokens there (its line numbers shifted); only
 * the stretches around a change are lexed again.
 */
import type { Token } from 'markdown-it';
import { markdownParser, parseFromBlockTokens, parseMarkdown } from './markdown-parser';
import type { MarkdownEnv } from './markdown-env';
import { linedState } from './parser-states';

interface Block {
	/** First line (the block's own start, blank lines before it skipped). */
	start: number;
	/** The line after its last one, where the lexer resumed. */
	end: number;
	/**
	 * The last line its rule may have looked at, or the text's line count when it
	 * may have looked at the end of the text itself.
	 */
	reach: number;
	/** Its tokens, `[from, to)` in the token list. */
	from: number;
	to: number;
	/** It holds a link reference definition, whose target the lexer wrote into the environment of its lex. */
	references: boolean;
}

type BlockState = InstanceType<typeof markdownParser.block.State>;

function isEmpty(state: BlockState, line: number): boolean {
	return state.bMarks[line]! + state.tShift[line]! >= state.eMarks[line]!;
}

/** The line after the run of non-blank lines at or after `line`, and the blank line closing it. */
function pastNextRun(state: BlockState, line: number): number {
	const max = state.lineMax;
	while (line < max && isEmpty(state, line)) line++;
	while (line < max && !isEmpty(state, line)) line++;
	return line < max ? line + 1 : max;
}

/**
 * How far the rule of a block ending before `end` may have looked. Headings,
 * rules, closed fences and HTML blocks decide on their own lines (an HTML block
 * may end at a blank line). Paragraphs stop at a blank line or at a line another
 * block may start on, which reads that line and, for a table, the one after.
 * Lists, quotes and indented code look across blank lines to the next text, and
 * a reference definition may have tried a title on over the whole run of lines
 * that follows.
 */
function reachOf(state: BlockState, type: string, end: number): number {
	const max = state.lineMax;
	if (end >= max) return max;
	switch (type) {
		case 'heading_open':
		case 'hr':
		case 'fence':
			return end - 1;
		case 'html_block':
			return end;
		case 'paragraph_open':
			return isEmpty(state, end) ? end : end + 1;
		case 'reference_definition':
			return pastNextRun(state, end);
	}
	let line = end;
	while (line < max && isEmpty(state, line)) line++;
	return Math.min(line + 1, max);
}

/**
 * Whether `a` from `aFrom` and `b` from `bFrom` hold the same `length` characters. Read in
 * place: slices of a long text are copied before this engine compares them.
 */
function sameStretch(a: string, aFrom: number, b: string, bFrom: number, length: number): boolean {
	for (let i = 0; i < length; i++) if (a.charCodeAt(aFrom + i) !== b.charCodeAt(bFrom + i)) return false;
	return true;
}

/** Old blocks looked at past the next one before the whole old text is. */
const LOOK_AHEAD = 8;

function sameLine(a: BlockState, aLine: number, b: BlockState, bLine: number): boolean {
	const from = a.bMarks[aLine]!;
	const length = a.eMarks[aLine]! - from;
	const bFrom = b.bMarks[bLine]!;
	return b.eMarks[bLine]! - bFrom === length && sameStretch(a.src, from, b.src, bFrom, length);
}

function endsWithLf(state: BlockState): boolean {
	return state.src.endsWith('\n');
}

function lineOf(state: BlockState, line: number): string {
	return state.src.slice(state.bMarks[line], state.eMarks[line]);
}

/** Splits freshly lexed tokens `[from, tokens.length)` into their top-level blocks, in one walk. */
function splitBlocks(state: BlockState, from: number): Block[] {
	const tokens = state.tokens;
	const blocks: Block[] = [];
	let last: Block | null = null;
	for (let i = from; i < tokens.length; i++) {
		const token = tokens[i] as Token;
		const map = token.map;
		if (token.level === 0 && token.nesting !== -1 && map) {
			if (last) last.to = i;
			last = { start: map[0], end: map[1], reach: reachOf(state, token.type, map[1]), from: i, to: tokens.length, references: false };
			blocks.push(last);
		}
		if (last && token.type === 'reference_definition') last.references = true;
	}
	return blocks;
}

/** Moves a token's lines; markdown-it gives every token a map of its own, so this one can change in place. */
function shiftInPlace(token: Token, by: number): Token {
	const map = token.map;
	if (by !== 0 && map) {
		map[0] += by;
		map[1] += by;
	}
	return token;
}

function shiftedCopy(token: Token, by: number): Token {
	const copy = Object.assign(Object.create(Object.getPrototypeOf(token) as object) as Token, token);
	if (token.map) copy.map = [token.map[0] + by, token.map[1] + by];
	return copy;
}

/**
 * Lexes texts one after another, each as markdown-it's block lexer would, reusing
 * the blocks of an earlier text of the run. Tokens handed out belong to the lexer:
 * they are valid until the next `lex` (reused ones get their line numbers moved).
 */
/** The earlier texts of a run the lexer keeps to reuse blocks from. */
const KEPT_TEXTS = 6;

interface Lexed {
	state: BlockState;
	blocks: Block[];
	byFirstLine: Map<string, number[]> | null;
}

export class BlockLexer {
	private history: Lexed[] = [];
	/** The earlier text being reused from, while a lex runs. */
	private state: BlockState | null = null;
	private blocks: Block[] = [];
	private byFirstLine: Map<string, number[]> | null = null;
	/** Lines lexed afresh over the lexer's life; for the benchmark and tests. */
	relexedLines = 0;

	/** Some lex ran into the nesting limit, which only a whole lex reports. */
	private deep = false;
	/** The last lex reused a block holding a reference definition. */
	private reusedReferences = false;

	lex(text: string, env: MarkdownEnv = {}): Token[] {
		const state = linedState(markdownParser, text, env, []);
		const previous = this.closest(text.length);
		this.reusedReferences = false;
		let blocks: Block[];
		if (previous) {
			this.state = previous.state;
			this.blocks = previous.blocks;
			this.byFirstLine = previous.byFirstLine;
			blocks = this.reuse(previous.state, state);
			previous.byFirstLine = this.byFirstLine;
		} else blocks = this.fresh(state);
		if (env.deepLine !== undefined) this.deep = true;
		this.history.push({ state, blocks, byFirstLine: null });
		if (this.history.length > KEPT_TEXTS) this.history.shift();
		return state.tokens;
	}

	/**
	 * The earlier text of the run to reuse blocks from: the one nearest in length, the latest of
	 * equals. The passes lift blocks out and a later pass may put them back, so the last text is
	 * not always the closest; a text of about the same length mostly differs in fewer places.
	 */
	private closest(length: number): Lexed | null {
		let best: Lexed | null = null;
		for (const entry of this.history) {
			if (!best || Math.abs(entry.state.src.length - length) <= Math.abs(best.state.src.length - length)) best = entry;
		}
		return best;
	}

	/**
	 * A whole parse (inline content and the core rules too) of the last text in
	 * the run, as `parseMarkdown` gives it. The core rules change the block tokens,
	 * so the lexer starts afresh after this.
	 */
	parse(text: string, env: MarkdownEnv): Token[] {
		// Normalising would change the text under the tokens; a reused reference would miss the
		// environment its target goes to, and a too-deep block must be reported by a whole lex.
		if (this.deep || /[\r\0]/.test(text)) return this.spent(parseMarkdown(text, env));
		const before = { ...env };
		const tokens = this.lex(text, env);
		if (this.reusedReferences || this.deep) {
			for (const key of Object.keys(env)) if (!(key in before)) delete (env as Record<string, unknown>)[key];
			Object.assign(env, before);
			return this.spent(parseMarkdown(text, env));
		}
		return this.spent(parseFromBlockTokens(text, env, tokens));
	}

	private spent(tokens: Token[]): Token[] {
		this.history = [];
		this.state = null;
		this.blocks = [];
		this.byFirstLine = null;
		return tokens;
	}

	private fresh(state: BlockState): Block[] {
		if (state.lineMax === 0) return [];
		markdownParser.block.tokenize(state, 0, state.lineMax);
		this.relexedLines += state.lineMax;
		return splitBlocks(state, 0);
	}

	/**
	 * Old blocks that may stand at new line `start`: the next one in order, else a
	 * few later ones with the same first line (the passes only cut and insert, so
	 * the old text's order holds). Most changes replace a block or two, so the
	 * blocks just ahead are looked at first; all of them only when `far`.
	 */
	private candidates(old: BlockState, state: BlockState, start: number, next: number, far: boolean): number[] {
		const found: number[] = [];
		const ahead = Math.min(this.blocks.length, next + LOOK_AHEAD);
		for (let i = next; i < ahead && found.length < 3; i++) if (sameLine(old, (this.blocks[i] as Block).start, state, start)) found.push(i);
		if (found.length || !far || ahead === this.blocks.length) return found;
		if (!this.byFirstLine) {
			const byFirstLine = new Map<string, number[]>();
			this.blocks.forEach((b, i) => {
				const key = lineOf(old, b.start);
				const list = byFirstLine.get(key);
				if (list) list.push(i);
				else byFirstLine.set(key, [i]);
			});
			this.byFirstLine = byFirstLine;
		}
		const list = this.byFirstLine.get(lineOf(state, start));
		if (!list) return [];
		let low = 0;
		let high = list.length;
		while (low < high) {
			const mid = (low + high) >> 1;
			if ((list[mid] as number) < ahead) low = mid + 1;
			else high = mid;
		}
		return list.slice(low, low + 3);
	}

	/** The old block that stands unchanged at new line `start`, or -1. */
	private reusable(old: BlockState, state: BlockState, start: number, next: number, far: boolean): number {
		// Most blocks stand where the old text had them: the next old block is tried whole first.
		const following = this.blocks[next];
		if (following && this.fits(old, state, following, start)) return next;
		for (const i of this.candidates(old, state, start, next, far)) if (i !== next && this.fits(old, state, this.blocks[i] as Block, start)) return i;
		return -1;
	}

	/** True when every line old block `b` depends on stands unchanged from new line `start`. */
	private fits(old: BlockState, state: BlockState, b: Block, start: number): boolean {
		const shift = start - b.start;
		if (b.reach === old.lineMax) {
			// A block that ran to the end of the text also keeps whether a line ending closes it.
			if (b.reach + shift !== state.lineMax || endsWithLf(old) !== endsWithLf(state)) return false;
		} else if (b.reach + shift >= state.lineMax) return false;
		// The same stretch of text with its breaks in the same places is the same lines.
		const last = Math.min(b.reach, old.lineMax - 1);
		const from = old.bMarks[b.start]!;
		const to = old.eMarks[last]!;
		const newFrom = state.bMarks[b.start + shift]!;
		if (state.eMarks[last + shift]! - newFrom !== to - from) return false;
		return sameStretch(old.src, from, state.src, newFrom, to - from);
	}

	private reuse(old: BlockState, state: BlockState): Block[] {
		const tokens = state.tokens;
		const oldTokens = old.tokens;
		const blocks: Block[] = [];
		let line = 0;
		let next = 0;
		let window = 0;
		/** An old block already found to fit at the next start. */
		let pending = -1;
		/** Windows lexed since a block was last reused: after the first, blocks further off are looked for. */
		let misses = 0;
		const placedAt = new Int32Array(this.blocks.length).fill(-1);
		for (;;) {
			const start = state.skipEmptyLines(line);
			if (start >= state.lineMax) break;
			const reused = pending >= 0 ? pending : this.reusable(old, state, start, next, misses > 0);
			pending = -1;
			if (reused >= 0) {
				const b = this.blocks[reused] as Block;
				if (b.references) this.reusedReferences = true;
				const shift = start - b.start;
				const from = tokens.length;
				const placed = placedAt[reused] as number;
				if (placed < 0) {
					placedAt[reused] = from;
					// A later text may have placed these tokens since: they move from where they stand now.
					const by = start - (oldTokens[b.from] as Token).map![0];
					for (let t = b.from; t < b.to; t++) tokens.push(shiftInPlace(oldTokens[t] as Token, by));
				} else {
					// The same block again (a rule line, a repeated line): copies of its first placement.
					const by = start - (tokens[placed] as Token).map![0];
					for (let t = placed; t < placed + b.to - b.from; t++) tokens.push(shiftedCopy(tokens[t] as Token, by));
				}
				blocks.push({ start, end: b.end + shift, reach: b.reach === old.lineMax ? state.lineMax : b.reach + shift, from, to: tokens.length, references: b.references });
				line = b.end + shift;
				next = reused + 1;
				misses = 0;
				continue;
			}
			// Lex afresh from here; a block is kept only when its lexer cannot have reached the window's end.
			// The window first covers the run of lines here and the line past the blank closing it, all
			// that a paragraph here looks at: most changes are one block, and the block after it is most
			// often the old text's again. It grows while nothing fits.
			const end = Math.min(state.lineMax, Math.max(start + window, pastNextRun(state, start) + 1));
			const from = tokens.length;
			state.line = start;
			markdownParser.block.tokenize(state, start, end);
			this.relexedLines += end - start;
			misses++;

			const lexed = splitBlocks(state, from);
			let kept = 0;
			for (const b of lexed) {
				if (end < state.lineMax && b.reach + 1 >= end) break;
				blocks.push(b);
				kept++;
				line = b.end;
				// Back to reusing as soon as the next block is one the old text had.
				const after = state.skipEmptyLines(line);
				if (after < state.lineMax) pending = this.reusable(old, state, after, next, misses > 1);
				if (pending >= 0) break;
			}
			const keptTo = kept > 0 ? (blocks[blocks.length - 1] as Block).to : from;
			if (kept > 0) (blocks[blocks.length - 1] as Block).to = keptTo;
			// Popped rather than cut by `length`, which can leave WebKit's array in a slower form.
			while (tokens.length > keptTo) tokens.pop();
			window = kept > 0 ? 0 : Math.max(16, window * 2);
		}
		return blocks;
	}
}
