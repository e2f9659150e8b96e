import { describe, expect, it } from 'vitest';
import { mergeThreeWay } from './merge-three-way';

describe('mergeThreeWay', () => {
	it.each<[string, string, string, string, { merged: string; clean: boolean }]>([
		['changes on different lines both land', 'a\nb\nc', 'A\nb\nc', 'a\nb\nC', { merged: 'A\nb\nC', clean: true }],
		['the same change on both sides is one change', 'a\nb\nc', 'a\nB\nc', 'a\nB\nc', { merged: 'a\nB\nc', clean: true }],
		['only the server changed', 'a\nb', 'a\nb', 'a\nx', { merged: 'a\nx', clean: true }],
		['only local changed', 'a\nb', 'a\nx', 'a\nb', { merged: 'a\nx', clean: true }],
		// Sides that differ only in spelling are equal: local wins without a merge.
		['local and server differ only in bullets', 'x', '* a\n* b', '- a\n- b', { merged: '* a\n* b', clean: true }],
		[
			'untouched lines keep their spelling',
			'* one\n* two  \n\n    code\n\nend\n',
			'* one\n* two  \n\n    code\n\nEND\n',
			'* ONE\n* two  \n\n    code\n\nend\n',
			{ merged: '* ONE\n* two  \n\n    code\n\nEND\n', clean: true }
		],
		[
			'a CRLF file stays CRLF',
			'a\r\nb\r\nc\r\n',
			'A\r\nb\r\nc\r\n',
			'a\r\nb\r\nC\r\n',
			{ merged: 'A\r\nb\r\nC\r\n', clean: true }
		]
	])('%s', (_name, base, local, server, expected) => {
		expect(mergeThreeWay(base, local, server)).toEqual(expected);
	});

	it('different changes to one line are not clean, and both texts show in the markers', () => {
		const result = mergeThreeWay('a\nb\nc', 'a\nmine\nc', 'a\ntheirs\nc');
		expect(result.clean).toBe(false);
		expect(result.merged).toContain('mine');
		expect(result.merged).toContain('theirs');
	});

	it('changes on touching lines conflict rather than interleave', () => {
		expect(mergeThreeWay('a\nb\nc\nd', 'a\nB\nc\nd', 'a\nb\nC\nd').clean).toBe(false);
	});
});
