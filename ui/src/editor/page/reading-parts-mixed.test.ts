/** A long note put in part by part, at any sizes, shows what one pass shows: real-world and random notes, fences and raw HTML over blank lines. */
import { describe } from 'vitest';
import { itShowsWhatOnePassShows, partNotes } from './reading-parts-cases';

describe('a long note put in part by part, at any sizes', () => {
	itShowsWhatOnePassShows(partNotes().slice(0, 4));
});
