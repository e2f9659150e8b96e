/**
 * Locale order of paths, fast. Sorting tens of thousands of result rows with
 * `Intl.Collator.compare` costs a tenth of a second in the web view; most
 * paths are printable ASCII, where each character has one primary collation
 * weight. Such a path gets a key of those weights (learned from the collator
 * itself, so it agrees with the page's locale): two keys that differ order
 * exactly as the collator would, and only equal keys or other characters go
 * to the collator.
 */

const collator = new Intl.Collator();
let weights: Map<number, number> | null = null;

function primaryWeights(): Map<number, number> {
	if (weights !== null) return weights;
	const chars: string[] = [];
	for (let code = 0x20; code <= 0x7e; code++) chars.push(String.fromCharCode(code));
	chars.sort(collator.compare);
	const base = new Intl.Collator(undefined, { sensitivity: 'base' });
	weights = new Map();
	let rank = 0;
	chars.forEach((char, i) => {
		if (i > 0 && base.compare(chars[i - 1] as string, char) !== 0) rank++;
		(weights as Map<number, number>).set(char.charCodeAt(0), rank);
	});
	return weights;
}

/** The primary-weight key of a printable-ASCII text, or null for any other text. */
export function pathOrderKey(text: string): string | null {
	const table = primaryWeights();
	let key = '';
	for (let i = 0; i < text.length; i++) {
		const weight = table.get(text.charCodeAt(i));
		if (weight === undefined) return null;
		key += String.fromCharCode(0x100 + weight);
	}
	return key;
}

/** Compares two texts in locale order, through their keys when both have one. */
export function comparePathOrder(a: string, keyA: string | null, b: string, keyB: string | null): number {
	if (keyA !== null && keyB !== null && keyA !== keyB) return keyA < keyB ? -1 : 1;
	return collator.compare(a, b);
}

export function compareLocale(a: string, b: string): number {
	return collator.compare(a, b);
}
