/**
 * What a data file's page searches for: the find bar's own query while it
 * is open, else the query the sidebar's search handed over in the address.
 * A result picked in the sidebar (a jump) shows its first match here and
 * closes the find bar, so the two never disagree about what is marked.
 */

export interface HandedSearch {
	text: string;
	jump: boolean;
}

export interface DataFindState {
	findOpen: boolean;
	findQuery: string;
	handed: HandedSearch | null;
	/** The address the hand-over was read from: the same address again is no new request. */
	handedKey: string | null;
	/** The sidebar asked to show the first match and it has not been shown yet. */
	jumpPending: boolean;
}

export type DataFindEvent =
	| { type: 'address'; handed: HandedSearch | null; key: string | null }
	| { type: 'open-find' }
	| { type: 'close-find' }
	| { type: 'jumped' }
	| { type: 'file-changed' };

export const initialDataFind: DataFindState = { findOpen: false, findQuery: '', handed: null, handedKey: null, jumpPending: false };

export function dataFindStep(state: DataFindState, event: DataFindEvent): DataFindState {
	switch (event.type) {
		case 'address': {
			if (event.key === state.handedKey) return state;
			const jump = event.handed?.jump ?? false;
			return { ...state, handed: event.handed, handedKey: event.key, jumpPending: jump, findOpen: state.findOpen && !jump };
		}
		case 'open-find':
			// The bar starts from the sidebar's query, and showing it there spends the sidebar's jump.
			return { ...state, findOpen: true, findQuery: state.handed?.text ?? state.findQuery, jumpPending: false };
		case 'close-find':
			return state.findOpen ? { ...state, findOpen: false } : state;
		case 'jumped':
			return state.jumpPending ? { ...state, jumpPending: false } : state;
		case 'file-changed':
			return { ...state, findOpen: false, jumpPending: false };
	}
}

export function effectiveQuery(state: DataFindState): string {
	return state.findOpen ? state.findQuery : (state.handed?.text ?? '');
}

/** With the bar closed, the sidebar's matches here still get their next, previous and clear. */
export function showsSearchNavigation(state: DataFindState, matchCount: number): boolean {
	return !state.findOpen && state.handed !== null && matchCount > 0;
}
