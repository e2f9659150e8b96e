/**
 * Jumps to headings inside one document, per tab and file: Back returns to
 * where the reader was before the jump, before any step through the tab's
 * file history. In memory only.
 */
import { writable, type Readable } from 'svelte/store';

export const JUMP_LIMIT = 50;
export const JUMP_KEY_LIMIT = 500;

interface Jump {
	from: number;
	to: number;
}

interface JumpStacks {
	back: Jump[];
	forward: Jump[];
}

export interface HeadingJumps {
	anchorJumpHistoryState: Readable<{ canGoBack: boolean; canGoForward: boolean }>;
	pushAnchorJump(tabId: string, fileId: string, from: number, to: number): void;
	/** The scroll offset to return to, or null when the file has no earlier jump in this tab. */
	popAnchorJumpBack(tabId: string, fileId: string): number | null;
	popAnchorJumpForward(tabId: string, fileId: string): number | null;
	/** The file whose jumps `anchorJumpHistoryState` reports, in the given (active) tab. */
	setAnchorJumpFile(tabId: string, fileId: string | null): void;
	/** Tabs that are gone lose their jumps; a record id change carries them over. */
	keepTabs(tabIds: ReadonlySet<string>): void;
	clearTab(tabId: string): void;
	renameFile(oldId: string, newId: string): void;
}

export function createHeadingJumps(limit = JUMP_LIMIT, keyLimit = JUMP_KEY_LIMIT): HeadingJumps {
	const stacks = new Map<string, JumpStacks>();
	const state = writable({ canGoBack: false, canGoForward: false });
	let current: { tabId: string; fileId: string } | null = null;
	const keyOf = (tabId: string, fileId: string) => `${tabId}\u0000${fileId}`;

	function publish(): void {
		const stack = current ? stacks.get(keyOf(current.tabId, current.fileId)) : undefined;
		const next = { canGoBack: (stack?.back.length ?? 0) > 0, canGoForward: (stack?.forward.length ?? 0) > 0 };
		state.update((previous) => (previous.canGoBack === next.canGoBack && previous.canGoForward === next.canGoForward ? previous : next));
	}

	function stackOf(tabId: string, fileId: string, create: boolean): JumpStacks | undefined {
		const key = keyOf(tabId, fileId);
		let stack = stacks.get(key);
		if (!stack && create) {
			stack = { back: [], forward: [] };
			stacks.set(key, stack);
			while (stacks.size > keyLimit) stacks.delete(stacks.keys().next().value as string);
		}
		return stack;
	}

	return {
		anchorJumpHistoryState: { subscribe: state.subscribe },
		pushAnchorJump(tabId, fileId, from, to) {
			const stack = stackOf(tabId, fileId, true) as JumpStacks;
			stack.back.push({ from, to });
			if (stack.back.length > limit) stack.back.shift();
			stack.forward = [];
			publish();
		},
		popAnchorJumpBack(tabId, fileId) {
			const stack = stackOf(tabId, fileId, false);
			const jump = stack?.back.pop();
			if (!stack || !jump) return null;
			stack.forward.push(jump);
			publish();
			return jump.from;
		},
		popAnchorJumpForward(tabId, fileId) {
			const stack = stackOf(tabId, fileId, false);
			const jump = stack?.forward.pop();
			if (!stack || !jump) return null;
			stack.back.push(jump);
			publish();
			return jump.to;
		},
		setAnchorJumpFile(tabId, fileId) {
			current = fileId === null ? null : { tabId, fileId };
			publish();
		},
		keepTabs(tabIds) {
			for (const key of [...stacks.keys()]) if (!tabIds.has(key.slice(0, key.indexOf('\u0000')))) stacks.delete(key);
			if (current && !tabIds.has(current.tabId)) current = null;
			publish();
		},
		clearTab(tabId) {
			for (const key of [...stacks.keys()]) if (key.startsWith(`${tabId}\u0000`)) stacks.delete(key);
			publish();
		},
		renameFile(oldId, newId) {
			for (const [key, stack] of [...stacks]) {
				const at = key.indexOf('\u0000');
				if (key.slice(at + 1) !== oldId) continue;
				stacks.delete(key);
				stacks.set(`${key.slice(0, at)}\u0000${newId}`, stack);
			}
			if (current?.fileId === oldId) current = { ...current, fileId: newId };
			publish();
		}
	};
}
