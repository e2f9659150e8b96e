import { describe, expect, it } from 'vitest';
import { collectionCellText, entryCountText, readYamlCollection } from './yaml-collection';

describe('readYamlCollection', () => {
	it('puts the preferred keys first, then others by first appearance', () => {
		const result = readYamlCollection('- name: a\n  status: open\n  owner: me\n- slug: b\n');
		expect(result.kind === 'table' && result.columns).toEqual(['slug', 'name', 'status', 'owner']);
	});

	it.each([
		['', { kind: 'empty' }],
		['a: 1', { kind: 'raw', note: 'Showing raw content — Collection content is not a YAML array.' }],
		['- a: 1\n- 2', { kind: 'raw', note: 'Showing raw content — Collection entries are not all objects.' }]
	])('reads %j', (content, expected) => expect(readYamlCollection(content)).toEqual(expected));

	it('shows the parser message for broken YAML', () => {
		const result = readYamlCollection('- [unclosed');
		expect(result.kind === 'raw' && result.note.startsWith('Showing raw content — ')).toBe(true);
	});

	it('writes cells and counts', () => {
		expect([collectionCellText('x'), collectionCellText(3), collectionCellText({ a: [1] }), collectionCellText(null)]).toEqual([
			'x',
			'3',
			'{"a":[1]}',
			null
		]);
		expect([entryCountText(1), entryCountText(2)]).toEqual(['1 entry', '2 entries']);
	});
});
