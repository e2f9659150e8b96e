/**
 * Notes of every kind the tests compare a shortcut with its full path over:
 * the round-trip corpus, the editor's notes, the fixture notes and seeded
 * random notes, plus any made for the test, all with LF line ends.
 */
import { random, randomNoteGenerator } from './random-notes';
import { ROUND_TRIP_CORPUS } from './round-trip-corpus';
import { EDITOR_NOTES } from '../editor/extensions/test-notes';

const FIXTURES = import.meta.glob('./fixtures/notes/*.md', { query: '?raw', import: 'default', eager: true }) as Record<string, string>;

export function sampleNotes(seed: number, randomCount: number, extra: string[] = []): string[] {
	return [
		...Object.values(ROUND_TRIP_CORPUS),
		...Object.values(EDITOR_NOTES),
		...Object.values(FIXTURES),
		...Array.from({ length: randomCount }, randomNoteGenerator(random(seed))),
		...extra
	].map((n) => n.replace(/\r\n?/g, '\n'));
}
