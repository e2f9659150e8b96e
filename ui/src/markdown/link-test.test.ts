import { describe, expect, it } from 'vitest';
import MarkdownIt from 'markdown-it';
import { markdownParser } from './markdown-parser';

// The shared parser's linkifier answers `test` quicker; a fresh one answers it the library's way.
const fresh = new MarkdownIt({ linkify: true }).linkify;
const ours = markdownParser.linkify;

const label63 = 'a'.repeat(63);
const texts: [string, string][] = [
	['a web link in text', 'see https://example.com/a for more'],
	['schema in capitals', 'HTTPS://EXAMPLE.COM'],
	['ftp', 'ftp://files.example.org/x.tgz'],
	['one-letter host', 'http://a'],
	['host at the end of the text', 'go to http://example.com'],
	['host then a closing bracket', '(http://example.com)'],
	['host then a comma', 'http://example.com, then'],
	['host then a line break', 'http://example.com\nnext'],
	['host then a no-break space', 'http://example.com\u00a0next'],
	['host then a full stop', 'http://example.com. Next'],
	['host then a full stop and a letter', 'http://example.com.x'],
	['host then a hyphen', 'http://example.com- x'],
	['host then an underscore', 'http://example.com_ x'],
	['port', 'http://localhost:8080/x'],
	['colon without a port', 'http://example.com:abc'],
	['inner hyphens', 'http://my-host.example-site.org'],
	['label starting with a hyphen', 'http://-bad.com'],
	['label ending with a hyphen', 'http://bad-.com'],
	['empty label', 'http://a..com'],
	['underscore in the host', 'http://ex_ample.com'],
	['63-letter label', `http://${label63}.com`],
	['64-letter label', `http://${label63}a.com`],
	['eleven labels', 'http://a.b.c.d.e.f.g.h.i.j.k'],
	['twelve labels', 'http://a.b.c.d.e.f.g.h.i.j.k.l'],
	['bracketed address', 'http://[::1]/x'],
	['non-ASCII host', 'http://пример.рф/путь'],
	['punycode host', 'http://xn--e1afmkfd.xn--p1ai'],
	['no host', 'https:// nothing'],
	['schema alone', 'https:'],
	['schema after a letter', 'xhttp://example.com'],
	['schema after an underscore', '_http://example.com'],
	['schema after an invisible separator', 'PLDURABLE\u20631\u2063http://example.com'],
	['schema after a tag end', '<b>http://example.com'],
	['second schema fits when the first does not', 'http:// and http://example.com'],
	['relative schema', 'at //example.com/path'],
	['relative schema after a colon', 'a://example.com'],
	['mailto', 'mailto:someone@example.com'],
	['bare e-mail', 'write to a.b@example.com today'],
	['at sign without an address', 'meet @ noon'],
	['ratio', 'ratio 1:2'],
	['plain words', 'no link here at all'],
	['slashes only', 'either/or and a // comment'],
	['schema after a punctuation mark outside the basic plane', '\u{10100}http://example.com'],
	['schema after an emoji', '\u{1F600}http://example.com'],
	['schema after a lone surrogate', '\uD800http://example.com'],
	['relative schema right after a schema that does not fit', 'http:////example.com'],
	['several relative schemas', 'a //b //c.d'],
	['empty', ''],
	['link past a long text', `${'x '.repeat(6000)}http://example.com`]
];

describe('the shared linkifier', () => {
	it.each(texts)('tests %s as the library does', (_name, text) => {
		expect(ours.test(text)).toBe(fresh.test(text));
	});

	it.each(texts)('matches %s as the library does after a test', (_name, text) => {
		ours.test(text);
		fresh.test(text);
		expect(JSON.stringify(ours.match(text))).toBe(JSON.stringify(fresh.match(text)));
		expect(JSON.stringify(ours.matchAtStart(text))).toBe(JSON.stringify(fresh.matchAtStart(text)));
	});
});
