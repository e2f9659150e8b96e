import { parse } from 'yaml';

/**
 * Aliases a note may use in its YAML. A handful of nested aliases can expand to
 * gigabytes ("billion laughs"); real notes and charts need almost none.
 */
export const USER_YAML_MAX_ALIASES = 10;

/** Parses YAML the user wrote; throws the parser's error on bad syntax or alias abuse. */
export function parseUserYaml(text: string): unknown {
	return parse(text, { maxAliasCount: USER_YAML_MAX_ALIASES });
}
