/**
 * markdown-it's parser states and tokens, built as its own classes build them
 * but faster, for the shared parser only.
 *
 * A load builds the block state five times over a note of up to megabytes (each
 * lifting pass and the render lex it), an inline state for every paragraph,
 * heading and cell, and a token for every block and every run of inline text.
 * The library's classes set each field through a generic helper (a property
 * lookup and a key conversion per field) and its block state reads the whole
 * text one character at a time to find its lines. The objects made here carry
 * the same fields, in the same order, on the library's own prototypes (so they
 * are its states and tokens to every rule and to `instanceof`), set by plain
 * assignment; the line tables come from the engine's search for line breaks,
 * only the blanks at the start of each line read one by one.
 */
import MarkdownIt from 'markdown-it';
import type { MarkdownIt as MarkdownItInstance, Token } from 'markdown-it';

type BlockStateClass = MarkdownItInstance['block']['State'];
type InlineStateClass = MarkdownItInstance['inline']['State'];
type CoreStateClass = MarkdownItInstance['core']['State'];
type BlockState = InstanceType<BlockStateClass>;
type InlineState = InstanceType<InlineStateClass>;
type Env = ConstructorParameters<BlockStateClass>[2];

const Library = MarkdownIt as unknown as {
	Token: typeof Token;
	StateBlock: BlockStateClass;
	StateInline: InlineStateClass;
	StateCore: CoreStateClass;
};

interface TokenFields {
	map: [number, number] | null;
	level: number;
	children: Token[] | null;
	content: string;
	markup: string;
	info: string;
	block: boolean;
	hidden: boolean;
	type: string;
	tag: string;
	attrs: [string, string][] | null;
	nesting: number;
	meta: unknown;
}

/** A token as `new Token(type, tag, nesting)` makes it. */
const LinedToken = function (this: TokenFields, type: string, tag: string, nesting: number) {
	this.map = null;
	this.level = 0;
	this.children = null;
	this.content = '';
	this.markup = '';
	this.info = '';
	this.block = false;
	this.hidden = false;
	this.type = type;
	this.tag = tag;
	this.attrs = null;
	this.nesting = nesting;
	this.meta = null;
} as unknown as typeof Token;
LinedToken.prototype = Library.Token.prototype;

/**
 * Fills the state's tables for `src` exactly as markdown-it's constructor does, down to its
 * edges: a last line holding only blanks and no line break after it is no line, and one
 * closing entry stands past the last line.
 */
function fillLineTables(state: BlockState, src: string): void {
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

const LinedBlockState = function (this: BlockState, src: string, md: MarkdownItInstance, env: Env, tokens: Token[]) {
	this.bMarks = [];
	this.eMarks = [];
	this.tShift = [];
	this.sCount = [];
	this.bsCount = [];
	this.blkIndent = 0;
	this.line = 0;
	this.lineMax = 0;
	this.tight = false;
	this.listIndent = -1;
	this.parentType = 'root';
	this.level = 0;
	this.Token = LinedToken;
	this.src = src;
	this.md = md;
	this.env = env;
	this.tokens = tokens;
	fillLineTables(this, src);
} as unknown as BlockStateClass;
LinedBlockState.prototype = Object.create(Library.StateBlock.prototype) as BlockState;
LinedBlockState.prototype.push = function (this: BlockState, type: string, tag: string, nesting: -1 | 0 | 1): Token {
	const token = new LinedToken(type, tag, nesting);
	token.block = true;
	if (nesting < 0) this.level--;
	token.level = this.level;
	if (nesting > 0) this.level++;
	this.tokens.push(token);
	return token;
};

interface InlineFields {
	pendingLevel: number;
	cache: Record<number, number>;
	backticks: Record<number, number>;
	backticksScanned: boolean;
	skipHtmlSpecial: boolean;
	linkLevel: number;
	delimiters: unknown[];
	_prev_delimiters: unknown[][];
	tokens_meta: unknown[];
}

const LinedInlineState = function (this: InlineState & InlineFields, src: string, md: MarkdownItInstance, env: Env, outTokens: Token[]) {
	this.pos = 0;
	this.level = 0;
	this.pending = '';
	this.pendingLevel = 0;
	this.cache = {};
	this.backticks = {};
	this.backticksScanned = false;
	this.skipHtmlSpecial = false;
	this.linkLevel = 0;
	this.delimiters = [];
	this._prev_delimiters = [];
	this.Token = LinedToken;
	this.src = src;
	this.env = env;
	this.md = md;
	this.tokens = outTokens;
	this.tokens_meta = Array(outTokens.length);
	this.posMax = src.length;
} as unknown as InlineStateClass;
const inlinePrototype = Object.create(Library.StateInline.prototype) as InlineState & InlineFields;
inlinePrototype.pushPending = function (this: InlineState & InlineFields): Token {
	const token = new LinedToken('text', '', 0);
	token.content = this.pending;
	token.level = this.pendingLevel;
	this.tokens.push(token);
	this.pending = '';
	return token;
};
inlinePrototype.push = function (this: InlineState & InlineFields, type: string, tag: string, nesting: -1 | 0 | 1): Token {
	if (this.pending) this.pushPending();
	const token = new LinedToken(type, tag, nesting);
	let meta: { delimiters: unknown[] } | undefined;
	if (nesting < 0) {
		this.level--;
		this.delimiters = this._prev_delimiters.pop() as never;
	}
	token.level = this.level;
	if (nesting > 0) {
		this.level++;
		this._prev_delimiters.push(this.delimiters);
		this.delimiters = [];
		meta = { delimiters: this.delimiters };
	}
	this.pendingLevel = this.level;
	this.tokens.push(token);
	this.tokens_meta.push(meta);
	return token;
};
LinedInlineState.prototype = inlinePrototype;

const LinedCoreState = function (this: InstanceType<CoreStateClass>, src: string, md: MarkdownItInstance, env: Env) {
	this.tokens = [];
	this.inlineMode = false;
	this.Token = LinedToken;
	this.src = src;
	this.env = env;
	this.md = md;
} as unknown as CoreStateClass;
LinedCoreState.prototype = Library.StateCore.prototype;

/** A block state for `src`, as `new md.block.State(src, md, env, tokens)` gives it. */
export function linedState(md: MarkdownItInstance, src: string, env: Env, tokens: Token[]): BlockState {
	return new LinedBlockState(src, md, env, tokens);
}

/** Has the parser build its states and tokens the quicker way. */
export function useLinedStates(md: MarkdownItInstance): void {
	md.core.State = LinedCoreState;
	md.block.State = LinedBlockState;
	md.inline.State = LinedInlineState;
}
