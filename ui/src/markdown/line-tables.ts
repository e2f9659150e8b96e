/**
 * The block lexer's line tables, built as markdown-it builds them but faster.
 *
 * markdown-it's block state reads its whole text one character at a time to
 * find line starts, ends and indents. A load builds that state five times over
 * a note of up to megabytes (each lifting pass and the render lex it), so the
 * tables are built here from the engine's own search for line breaks instead:
 * only the blanks at the start of each line are read one by one.
 */
import type { MarkdownIt as MarkdownItInstance, Token } from 'markdown-it';

type BlockStateClass = MarkdownItInstance['block']['State'];
type BlockState = InstanceType<BlockStateClass>;

/**
 * Fills the state's tables for `src` exactly as markdown-it's constructor does, down to its
 * edges: a last line holding only blanks and no line break after it is no line, and one
 * closing entry stands past the last line.
 */
export function fillLineTables(state: BlockState, src: string): void {
	const bMarks: number[] = [];
	const eMarks: number[] = [];
	const tShift: number[] = [];
	const sCount: number[] = [];
	const bsCount: number[] = [];
	const length = src.length;
	let start = 0;
	while (start < length) {
		const newline = src.indexOf('\n', start);
		let at = start;
		let columns = 0;
		for (let c = src.charCodeAt(at); c === 32 || c === 9; c = src.charCodeAt(++at)) columns += c === 9 ? 4 - (columns % 4) : 1;
		if (newline < 0 && at >= length) break;
		bMarks.push(start);
		eMarks.push(newline < 0 ? length : newline);
		tShift.push(at - start);
		sCount.push(columns);
		bsCount.push(0);
		if (newline < 0) break;
		start = newline + 1;
	}
	bMarks.push(length);
	eMarks.push(length);
	tShift.push(0);
	sCount.push(0);
	bsCount.push(0);
	state.bMarks = bMarks;
	state.eMarks = eMarks;
	state.tShift = tShift;
	state.sCount = sCount;
	state.bsCount = bsCount;
	state.lineMax = bMarks.length - 1;
}

/**
 * A block state for `src`, as `new md.block.State(src, md, env, tokens)` gives it, with its tables
 * built by `fillLineTables`. It stays an instance of markdown-it's own class, built through its own
 * constructor: the lexer's rules then see one kind of state, however it was made.
 */
export function linedState(md: MarkdownItInstance, src: string, env: ConstructorParameters<BlockStateClass>[2], tokens: Token[]): BlockState {
	const state = new md.block.State('', md, env, tokens);
	state.src = src;
	fillLineTables(state, src);
	return state;
}

/** Has the parser's block stage build its states with `linedState`. */
export function useLinedStates(md: MarkdownItInstance): void {
	md.block.parse = function (src, parser, env, outTokens) {
		if (!src) return;
		const state = linedState(parser, src, env, outTokens);
		this.tokenize(state, state.line, state.lineMax);
	};
}
