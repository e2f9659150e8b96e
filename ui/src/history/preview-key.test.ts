import { describe, expect, it } from 'vitest';
import { writable } from 'svelte/store';
import { createPreviewKeyFollower, REFIND_DELAY_MS } from './preview-key';

function rig(query: string, withEditor = true) {
	const calls: string[] = [];
	const timers: { run: () => void; ms: number }[] = [];
	const search = Object.assign(writable({ query }), { applyNow: () => calls.push('apply'), next: () => calls.push('next') });
	const editor = { isDestroyed: false, commands: { hideCursor: () => (calls.push('hide'), true) } };
	const follower = createPreviewKeyFollower({
		search,
		editor: () => (withEditor ? editor : null),
		schedule: (run, ms) => {
			const timer = { run, ms };
			timers.push(timer);
			return () => timers.splice(timers.indexOf(timer), 1);
		}
	});
	return { calls, timers, follower };
}

describe('following the version on screen', () => {
	it('hides the caret when a version is shown and runs an active find again, jumping to its first match', () => {
		const { calls, timers, follower } = rig('wren');
		follower.set('snapshot-3');
		expect(calls).toEqual(['hide']);
		// A second change before the pause ran out leaves one run.
		follower.set('snapshot-2');
		expect(timers.map((t) => t.ms)).toEqual([REFIND_DELAY_MS]);
		timers[0]?.run();
		expect(calls).toEqual(['hide', 'hide', 'apply', 'next']);
		// Back to the live text: the find runs again, the caret is left alone.
		follower.set(null);
		timers.at(-1)?.run();
		expect(calls.slice(4)).toEqual(['apply', 'next']);
	});

	it('does not search again without a find query, nor for the same version twice', () => {
		const { timers, follower } = rig('   ');
		follower.set('snapshot-1');
		expect(timers).toEqual([]);
		const other = rig('wren', false);
		other.follower.set('snapshot-1');
		other.follower.set('snapshot-1');
		expect(other.timers).toHaveLength(1);
		expect(other.calls).toEqual([]);
	});
});
