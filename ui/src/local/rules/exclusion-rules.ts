/**
 * The user's exclusion rules of a tracked folder, matched exactly as the
 * host's scan and watcher match them: literal rules cover a path and
 * everything below it, wildcard rules run through a set-of-positions
 * automaton (question mark, star, double star at the end of a rule or before
 * a slash), both sides case- and NFC-folded.
 */
import { HOME_DIRECTORIES } from './scan-filter';
import type { FolderRecord } from '../types';

const STAR = -1;
const RECURSIVE = -2;
const RECURSIVE_PREFIX = -3;
const QUESTION = -4;
const SLASH = '/'.codePointAt(0) as number;

interface CompiledRule {
	text: string;
	prefix: string;
	/** Code points and wildcard tokens; empty for a literal rule. */
	tokens: number[];
	unanchored: boolean;
}

function foldPath(text: string, convertBackslashes: boolean): string {
	const converted = convertBackslashes ? text.replace(/\\/g, '/') : text;
	return converted.normalize('NFC').toLowerCase();
}

function tokenize(text: string): number[] {
	const chars = [...text];
	const tokens: number[] = [];
	for (let i = 0; i < chars.length; ) {
		const char = chars[i] as string;
		if (char === '?') {
			tokens.push(QUESTION);
			i++;
		} else if (char === '*') {
			let run = 0;
			while (chars[i + run] === '*') run++;
			const startsSegment = i === 0 || chars[i - 1] === '/';
			const next = chars[i + run];
			if (run === 2 && startsSegment && next === '/') {
				tokens.push(RECURSIVE_PREFIX);
				i += run + 1;
			} else if (run === 2 && startsSegment && next === undefined) {
				tokens.push(RECURSIVE);
				i += run;
			} else {
				tokens.push(STAR);
				i += run;
			}
		} else {
			tokens.push(char.codePointAt(0) as number);
			i++;
		}
	}
	return tokens;
}

function compile(rule: string): CompiledRule {
	const text = foldPath(rule, false).replace(/^\/+|\/+$/g, '');
	const wild = text.includes('*') || text.includes('?');
	return { text, prefix: `${text}/`, tokens: wild ? tokenize(text) : [], unanchored: !text.includes('/') };
}

function matchWildcard(rule: CompiledRule, path: number[]): boolean {
	const n = path.length;
	let current = new Array<boolean>(n + 1).fill(false);
	current[0] = true;
	if (rule.unanchored) for (let i = 0; i < n; i++) if (path[i] === SLASH) current[i + 1] = true;
	for (const token of rule.tokens) {
		const next = new Array<boolean>(n + 1).fill(false);
		if (token === STAR || token === RECURSIVE) {
			next[0] = current[0] === true;
			for (let i = 1; i <= n; i++) {
				next[i] = current[i] === true || (next[i - 1] === true && (token === RECURSIVE || path[i - 1] !== SLASH));
			}
		} else if (token === RECURSIVE_PREFIX) {
			next[0] = current[0] === true;
			let seen = current[0] === true;
			for (let i = 1; i <= n; i++) {
				next[i] = current[i] === true || (seen && path[i - 1] === SLASH);
				if (current[i] === true) seen = true;
			}
		} else {
			for (let i = 0; i < n; i++) {
				if (current[i] !== true) continue;
				if (token === QUESTION ? path[i] !== SLASH : path[i] === token) next[i + 1] = true;
			}
		}
		current = next;
	}
	if (current[n] === true) return true;
	for (let i = 1; i < n; i++) if (current[i] === true && path[i] === SLASH) return true;
	return false;
}

const compiledCache = new WeakMap<readonly string[], CompiledRule[]>();

function compiledRules(rules: readonly string[]): CompiledRule[] {
	let compiled = compiledCache.get(rules);
	if (compiled === undefined) {
		compiled = rules.map(compile);
		compiledCache.set(rules, compiled);
	}
	return compiled;
}

/** Whether one folded path matches any of the rules; no home-scope test. */
export function matchesRuleList(relativePath: string, rules: readonly string[], convertBackslashes = false): boolean {
	if (rules.length === 0) return false;
	const folded = foldPath(relativePath, convertBackslashes);
	const codePoints = [...folded].map((char) => char.codePointAt(0) as number);
	return compiledRules(rules).some((rule) => {
		if (rule.text === '') return false;
		if (rule.tokens.length === 0) return folded === rule.text || folded.startsWith(rule.prefix);
		return matchWildcard(rule, codePoints);
	});
}

/**
 * Whether a relative path is hidden by the folder's rules or, for the home
 * folder, lies outside its scope (only top-level files and the agent folders).
 */
export function matchesExclusionRule(
	relativePath: string,
	rules: readonly string[],
	convertBackslashes = false,
	folder?: Pick<FolderRecord, 'isHome'>,
	isDirectory = false
): boolean {
	if (folder?.isHome === true && relativePath !== '') {
		const path = convertBackslashes ? relativePath.replace(/\\/g, '/') : relativePath;
		const first = path.split('/')[0] ?? '';
		if ((isDirectory || path.includes('/')) && !HOME_DIRECTORIES.includes(first)) return true;
	}
	return matchesRuleList(relativePath, rules, convertBackslashes);
}
