/** A long note put in part by part, at any sizes, shows what one pass shows: definitions, footnotes and labels used far from where they stand. */
import { describe } from 'vitest';
import { itShowsWhatOnePassShows, partNotes } from './reading-parts-cases';

describe('a long note put in part by part, at any sizes', () => {
	itShowsWhatOnePassShows(partNotes().slice(4));
});
