/**
 * Class names for the panel's highlight overlay, from the YAML package's
 * lexer: it reads any text (also broken YAML) and its tokens put together
 * give the text back, so the overlay lines up with the text area exactly.
 */
import { CST, Lexer } from 'yaml';

export interface HighlightPiece {
	text: string;
	/** null for plain text (spaces, line breaks, unknown). */
	className: string | null;
}

const CLASS_OF: Record<string, string> = {
	comment: 'yaml-comment',
	'map-value-ind': 'yaml-colon',
	'seq-item-ind': 'yaml-dash',
	'explicit-key-ind': 'yaml-marker',
	anchor: 'yaml-marker',
	alias: 'yaml-marker',
	tag: 'yaml-marker',
	'doc-start': 'yaml-marker',
	'doc-end': 'yaml-marker',
	directive: 'yaml-marker',
	'directive-line': 'yaml-marker',
	'block-scalar-header': 'yaml-marker',
	'flow-map-start': 'yaml-marker',
	'flow-map-end': 'yaml-marker',
	'flow-seq-start': 'yaml-marker',
	'flow-seq-end': 'yaml-marker',
	comma: 'yaml-marker'
};

/** Lexer markers that stand for no text. */
const ZERO_WIDTH = new Set(['doc-mode', 'scalar', 'flow-error-end']);

export function highlightYaml(text: string): HighlightPiece[] {
	const tokens = [...new Lexer().lex(text)];
	const pieces: HighlightPiece[] = [];
	for (let i = 0; i < tokens.length; i++) {
		const token = tokens[i]!;
		const type = CST.tokenType(token);
		if (type && ZERO_WIDTH.has(type) && token.length <= 1 && token.charCodeAt(0) < 0x20) continue;
		let className: string | null = type ? (CLASS_OF[type] ?? null) : null;
		if (type === null || type === 'single-quoted-scalar' || type === 'double-quoted-scalar') {
			// A scalar right before a colon (spaces aside) is a key.
			let j = i + 1;
			while (j < tokens.length && CST.tokenType(tokens[j]!) === 'space') j++;
			className = j < tokens.length && CST.tokenType(tokens[j]!) === 'map-value-ind' ? 'yaml-key' : 'yaml-value';
			if (type === null && !token.trim()) className = null;
		}
		const last = pieces[pieces.length - 1];
		if (last && last.className === className) last.text += token;
		else pieces.push({ text: token, className });
	}
	return pieces;
}
