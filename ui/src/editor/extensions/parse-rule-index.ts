/**
 * The framework's HTML parser tries every tag rule of the schema in order on
 * every element until one matches: a table cell is only reached after some
 * thirty selector tests, so loading a 5,000-row table runs well over half a
 * million of them. This index hands each element only the rules whose
 * selector can name it (same order, same tests), and every rule whose
 * selector does not start with a plain tag name is tried on every element.
 */
import { Extension } from '@tiptap/core';
import { DOMParser as PmDOMParser, type Schema, type TagParseRule } from '@tiptap/pm/model';

type MatchTag = (dom: HTMLElement, context: unknown, after?: TagParseRule) => TagParseRule | undefined;

interface IndexableParser {
	tags: readonly TagParseRule[];
	matchTag: MatchTag;
}

// A type name with attribute, class and id tests after it, and nothing else.
const SIMPLE_SELECTOR = /^([A-Za-z][\w-]*)(?:\[[^\]]*\]|[.#][\w-]+)*$/;

const indexed = new WeakSet<object>();

/** The tag name a selector is bound to, or null when it may match elements of any name. */
export function selectorTag(selector: string): string | null {
	const m = SIMPLE_SELECTOR.exec(selector.trim());
	return m ? (m[1] ?? '').toLowerCase() : null;
}

/** Makes `parser` look up tag rules by element name. */
export function indexTagRules(parser: PmDOMParser): void {
	const target = parser as unknown as IndexableParser;
	if (indexed.has(target) || typeof target.matchTag !== 'function' || !Array.isArray(target.tags)) return;
	indexed.add(target);
	const rules = target.tags;
	const original = target.matchTag;
	const tags = rules.map((rule) => selectorTag(rule.tag));
	const lists = new Map<string, TagParseRule[]>();
	const candidates = (name: string): TagParseRule[] => {
		let list = lists.get(name);
		if (!list) {
			list = rules.filter((_rule, i) => tags[i] === null || tags[i] === name);
			lists.set(name, list);
		}
		return list;
	};
	target.matchTag = function (this: IndexableParser, dom, context, after) {
		const list = candidates((dom.localName ?? dom.nodeName ?? '').toLowerCase());
		let start = 0;
		if (after) {
			start = list.indexOf(after) + 1;
			if (start === 0) return original.call(this, dom, context, after);
		}
		for (let i = start; i < list.length; i++) {
			const rule = list[i]!;
			if (
				dom.matches(rule.tag) &&
				(rule.namespace === undefined || dom.namespaceURI == rule.namespace) &&
				(!rule.context || (context as { matchesContext(context: string): boolean }).matchesContext(rule.context))
			) {
				if (rule.getAttrs) {
					const result = rule.getAttrs(dom);
					if (result === false) continue;
					(rule as { attrs?: TagParseRule['attrs'] | undefined }).attrs = result || undefined;
				}
				return rule;
			}
		}
		return undefined;
	};
}

/** Indexes the schema's own parser, the one every load, paste and content change goes through. */
export const ParseRuleIndex = Extension.create({
	name: 'parseRuleIndex',
	onBeforeCreate() {
		indexTagRules(PmDOMParser.fromSchema(this.editor.schema as Schema));
	}
});
