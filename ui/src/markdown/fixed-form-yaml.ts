/**
 * A reader for the narrow YAML shape data blocks are written in: block mappings
 * and sequences indented by two, plain keys, plain one-line words and plain
 * numbers. A note with hundreds of charts loads each payload once; most are in
 * this shape, and the full YAML library costs a parse and a re-serialisation
 * per block.
 *
 * It answers only for texts that the YAML library reads to the same value and
 * writes back byte for byte (indent 2, no folding); anything else, however
 * harmless, is `undefined` and goes to the library. Being narrow is the point:
 * every accepted spelling has a single reading.
 */

type Value = string | number | Value[] | { [key: string]: Value };

/** Words that YAML reads as booleans or null in some spelling, and their look-alikes. */
const RESERVED = /^(?:true|false|null|yes|no|on|off|y|n)$/i;
const KEY = /^[A-Za-z][A-Za-z0-9_-]*$/;
const WORDS = /^[A-Za-z][A-Za-z0-9_.-]*(?: [A-Za-z0-9_][A-Za-z0-9_.-]*)*$/;
const NUMBER = /^(?:0|-?[1-9]\d{0,14})(?:\.\d{1,15})?$/;

/** Thrown inside the reader when the text leaves the shape; never escapes. */
const OUTSIDE = Symbol('outside the fixed form');

function scalar(text: string): string | number {
	if (NUMBER.test(text)) {
		const value = Number(text);
		// Only the spelling a number is written back in: no trailing zeros, no rounding.
		if (String(value) === text) return value;
		throw OUTSIDE;
	}
	if (WORDS.test(text) && !RESERVED.test(text)) return text;
	throw OUTSIDE;
}

class Reader {
	private readonly indents: number[] = [];
	private readonly contents: string[] = [];
	at = 0;

	constructor(text: string) {
		for (const line of text.split('\n')) {
			let indent = 0;
			while (line.charCodeAt(indent) === 32) indent++;
			const content = line.slice(indent);
			if (content === '' || content.endsWith(' ')) throw OUTSIDE;
			this.indents.push(indent);
			this.contents.push(content);
		}
	}

	get done(): boolean {
		return this.at >= this.contents.length;
	}

	node(indent: number): Value {
		if (this.indents[this.at] !== indent) throw OUTSIDE;
		return (this.contents[this.at] as string).startsWith('- ') ? this.sequence(indent) : this.mapping(indent);
	}

	private sequence(indent: number): Value[] {
		const items: Value[] = [];
		while (!this.done && this.indents[this.at] === indent) {
			const content = this.contents[this.at] as string;
			if (!content.startsWith('- ')) throw OUTSIDE;
			const rest = content.slice(2);
			if (rest.startsWith('- ') || rest.includes(':')) {
				// The item's first line continues where its content starts, two columns in.
				this.indents[this.at] = indent + 2;
				this.contents[this.at] = rest;
				items.push(this.node(indent + 2));
			} else {
				items.push(scalar(rest));
				this.at++;
			}
		}
		if (!this.done && (this.indents[this.at] as number) > indent) throw OUTSIDE;
		return items;
	}

	private mapping(indent: number): { [key: string]: Value } {
		const map: { [key: string]: Value } = {};
		const seen = new Set<string>();
		while (!this.done && this.indents[this.at] === indent) {
			const content = this.contents[this.at] as string;
			const colon = content.indexOf(':');
			const key = content.slice(0, colon);
			if (colon < 0 || key.length > 128 || !KEY.test(key) || RESERVED.test(key) || seen.has(key)) throw OUTSIDE;
			seen.add(key);
			if (colon === content.length - 1) {
				this.at++;
				map[key] = this.node(indent + 2);
			} else {
				if (content.charCodeAt(colon + 1) !== 32) throw OUTSIDE;
				map[key] = scalar(content.slice(colon + 2));
				this.at++;
			}
		}
		if (!this.done && (this.indents[this.at] as number) > indent) throw OUTSIDE;
		return map;
	}
}

/**
 * The value of `text` when it is in the fixed form (the YAML library would read
 * this value and write exactly `text` back); `undefined` otherwise.
 */
export function readFixedFormYaml(text: string): Value | undefined {
	try {
		const reader = new Reader(text);
		const value = reader.node(0);
		return reader.done ? value : undefined;
	} catch (error) {
		if (error === OUTSIDE) return undefined;
		throw error;
	}
}
