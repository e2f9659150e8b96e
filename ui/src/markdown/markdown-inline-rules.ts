/**
 * The program's inline rules for the shared parser: wikilinks, footnote
 * references, math, tags written with entities, table-cell checkboxes, and the
 * guards that keep unsafe or blank links as their literal text.
 */
import type { StateInline, Token } from 'markdown-it';
import { isSafeDestination } from './safe-url';
import { canOpenMath, matchMath } from './math';
import { attr, envOf, setMeta, stickyAt, type WikiLinkMeta } from './markdown-env';

export const WIKILINK_PATTERN = /\[\[([^\]|#]+?)(?:#([^\]|]+?))?(?:\|([^\]]+?))?\]\]/y;
const FOOTNOTE_REFERENCE = /\[\^([^\]\s]+)\]/y;
const ENTITY_TAG = /&lt;([^\n]*?)&gt;/y;
const CELL_MARKER = /(- )?(\[[ xX]\]|[\u2610\u2611\u2612])(?![(\[])/y;
const DECODED_TAG = /^<\/?[A-Za-z][A-Za-z0-9-]*(?:\s[^<>]*)?\/?>$/;
const DECODED_AUTOLINK = /^<(?:[A-Za-z][A-Za-z0-9.+-]{1,31}:[^<>\s]*|[^\s<>@]+@[^\s<>@]+)>$/;
const BAD_IMAGE_PROTOCOL = /^(vbscript|javascript|file|data):/;
const GOOD_IMAGE_DATA = /^data:image\/(gif|png|jpeg|webp);/;

export function entityTagText(state: StateInline, silent: boolean): boolean {
	if (state.src.charCodeAt(state.pos) !== 0x26 || !state.src.startsWith('&lt;', state.pos)) return false;
	const match = stickyAt(ENTITY_TAG, state.src, state.pos);
	if (!match || state.pos + match[0].length > state.posMax) return false;
	const decoded = match[0]
		.replace(/\\([!-/:-@[-`{-~])/g, '$1')
		.replace(/&lt;/g, '<')
		.replace(/&gt;/g, '>')
		.replace(/&amp;/g, '&');
	if (!DECODED_TAG.test(decoded) && !DECODED_AUTOLINK.test(decoded)) return false;
	if (!silent) {
		const token = state.push('entity_tag_text', '', 0);
		token.content = decoded;
		token.markup = match[0];
	}
	state.pos += match[0].length;
	return true;
}

export function wikiLink(state: StateInline, silent: boolean): boolean {
	if (state.src.charCodeAt(state.pos) !== 0x5b || state.src.charCodeAt(state.pos + 1) !== 0x5b) return false;
	const match = stickyAt(WIKILINK_PATTERN, state.src, state.pos);
	if (!match || state.pos + match[0].length > state.posMax) return false;
	const target = (match[1] ?? '').trim();
	if (!target) return false;
	if (!silent) {
		const token = state.push('wiki_link', '', 0);
		const heading = match[2]?.trim() || null;
		const meta: WikiLinkMeta = { target, heading, display: match[3]?.trim() || target };
		setMeta(token, meta);
		token.content = match[0];
	}
	state.pos += match[0].length;
	return true;
}

export function footnoteReference(state: StateInline, silent: boolean): boolean {
	if (state.src.charCodeAt(state.pos) !== 0x5b || state.src.charCodeAt(state.pos + 1) !== 0x5e) return false;
	const match = stickyAt(FOOTNOTE_REFERENCE, state.src, state.pos);
	if (!match || state.pos + match[0].length > state.posMax) return false;
	if (!silent) {
		const token = state.push('footnote_ref', '', 0);
		token.meta = { label: match[1] ?? '' };
		token.content = match[0];
	}
	state.pos += match[0].length;
	return true;
}

export function inlineMath(state: StateInline, silent: boolean): boolean {
	if (!canOpenMath(state.src, state.pos)) return false;
	const match = matchMath(state.src, state.pos);
	if (!match || state.pos + match.consumed.length > state.posMax) return false;
	if (!silent) {
		const token = state.push('math_inline', '', 0);
		setMeta(token, match);
		token.content = match.raw;
	}
	state.pos += match.consumed.length;
	return true;
}

export function cellCheckbox(state: StateInline, silent: boolean): boolean {
	if (!envOf(state).inCell) return false;
	const c = state.src.charCodeAt(state.pos);
	if (c !== 0x5b && c !== 0x2d && (c < 0x2610 || c > 0x2612)) return false;
	const before = state.src.slice(Math.max(0, state.pos - 12), state.pos);
	const atStart = state.src.slice(0, state.pos).trim() === '';
	if (!atStart && !/<br\s*\/?>[ \t]*$/i.test(before)) return false;
	const match = stickyAt(CELL_MARKER, state.src, state.pos);
	if (!match || state.pos + match[0].length > state.posMax) return false;
	if (!silent) {
		const token = state.push('cell_checkbox', '', 0);
		token.content = match[0];
		token.meta = { offset: null as number | null };
	}
	state.pos += match[0].length;
	return true;
}

export type InlineRule = (state: StateInline, silent: boolean) => boolean;

function isBlankLabel(tokens: Token[]): boolean {
	return tokens.every((t) => (t.type === 'text' || t.type === 'softbreak') && !t.content.trim());
}

/**
 * Wraps markdown-it's link or image rule so that a link the editor must not
 * make live (blank label or destination, unsafe scheme) stays its literal text:
 * nothing the author typed disappears, and nothing becomes a javascript: link.
 */
export function guardLinkRule(original: InlineRule, image: boolean): InlineRule {
	return (state, silent) => {
		if (silent) return original(state, true);
		const start = state.pos;
		if (state.pending) state.pushPending();
		const tokenCount = state.tokens.length;
		const metaCount = state.tokens_meta.length;
		if (!original(state, false)) return false;
		const open = state.tokens[tokenCount];
		if (!open) return true;
		const href = attr(open, image ? 'src' : 'href') ?? '';
		let refused: boolean;
		if (image) {
			const url = href.trim().toLowerCase();
			refused = BAD_IMAGE_PROTOCOL.test(url) && !GOOD_IMAGE_DATA.test(url);
		} else {
			const label = state.tokens.slice(tokenCount + 1, state.tokens.length - 1);
			refused = !href.trim() || isBlankLabel(label) || !isSafeDestination(href);
		}
		if (!refused) {
			if (!image && envOf(state).editor && state.src.charCodeAt(state.pos - 1) !== 0x29 /* ) */) {
				// A reference link keeps how it was written, so it is not rewritten as an inline link.
				const end = state.pos;
				const labelEnd = state.md.helpers.parseLinkLabel(state, start, true);
				state.pos = end;
				if (labelEnd >= 0) open.attrSet('data-pl-ref', state.src.slice(labelEnd + 1, end));
			}
			return true;
		}
		const end = state.pos;
		state.tokens.length = tokenCount;
		state.tokens_meta.length = metaCount;
		// Its own type, so the autolinker does not turn a refused address inside into a link.
		const text = state.push('literal_text', '', 0);
		text.content = state.src.slice(start, end);
		return true;
	};
}

/** Autolinks (`<scheme:…>`) with an unsafe scheme stay their literal text. */
export function guardAutolink(original: InlineRule): InlineRule {
	return (state, silent) => {
		const start = state.pos;
		if (silent) return original(state, true);
		if (state.pending) state.pushPending();
		const tokenCount = state.tokens.length;
		const metaCount = state.tokens_meta.length;
		if (!original(state, false)) return false;
		const href = attr(state.tokens[tokenCount] as Token, 'href') ?? '';
		if (isSafeDestination(href)) return true;
		const end = state.pos;
		state.tokens.length = tokenCount;
		state.tokens_meta.length = metaCount;
		const text = state.push('literal_text', '', 0);
		text.content = state.src.slice(start, end);
		return true;
	};
}

