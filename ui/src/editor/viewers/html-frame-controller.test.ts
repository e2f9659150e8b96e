import { describe, expect, it } from 'vitest';
import { createFrameRegistry, createHtmlFrameController, fileDirectory, newFrameToken, RELOAD_LOOP_ERROR, type FrameHost, type FrameRegistry } from './html-frame-controller';

function harness(registry: FrameRegistry = createFrameRegistry(), prefix = 'tok') {
	const calls: string[] = [];
	let tokens = 0;
	const host: FrameHost = {
		async open(token, html) {
			calls.push(`open ${token} ${html}`);
			return `plframe://localhost/${token}`;
		},
		async close(token) {
			calls.push(`close ${token}`);
		}
	};
	const listeners = new Set<(event: MessageEvent) => void>();
	const win = {
		addEventListener: (_: 'message', l: (event: MessageEvent) => void) => void listeners.add(l),
		removeEventListener: (_: 'message', l: (event: MessageEvent) => void) => void listeners.delete(l)
	};
	const frame = {};
	let clock = 0;
	const srcs: Array<string | null> = [];
	const errors: unknown[] = [];
	const controller = createHtmlFrameController(
		(src) => srcs.push(src),
		(error) => errors.push(error),
		() => frame,
		win,
		{ host, now: () => clock, newToken: () => `${prefix}${++tokens}`, log: () => {}, registry }
	);
	const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
	const spent = (token: string, source: unknown = frame) => {
		for (const l of listeners) l({ data: { type: 'pl-frame-spent', token }, source } as MessageEvent);
	};
	return { controller, calls, srcs, errors, settle, spent, listeners, advance: (ms: number) => (clock += ms) };
}

describe('the frame controller', () => {
	it('opens a document once; the same identity again does nothing; a new one closes the old token first', async () => {
		const h = harness();
		h.controller.update({ identity: 'f#1', html: '<p>1</p>' });
		await h.settle();
		h.controller.update({ identity: 'f#1', html: '<p>1</p>' });
		await h.settle();
		h.controller.update({ identity: 'f#2', html: '<p>2</p>' });
		await h.settle();
		expect(h.calls).toEqual(['open tok1 <p>1</p>', 'close tok1', 'open tok2 <p>2</p>']);
		expect(h.srcs).toEqual([null, 'plframe://localhost/tok1', null, 'plframe://localhost/tok2']);
	});

	it('reopens a spent document under a new token, and stops the fourth reload in ten seconds', async () => {
		const h = harness();
		h.controller.update({ identity: 'f#1', html: 'x' });
		await h.settle();
		for (let i = 1; i <= 3; i++) {
			h.spent(`tok${i}`);
			await h.settle();
			h.advance(1000);
		}
		expect(h.srcs.at(-1)).toBe('plframe://localhost/tok4');
		h.spent('tok4');
		await h.settle();
		expect(h.errors.map((e) => (e as Error).message)).toEqual([RELOAD_LOOP_ERROR]);
		expect(h.srcs.at(-1)).toBeNull();
		expect(h.calls.at(-1)).toBe('close tok4');
	});

	it('reloads spread over more than ten seconds keep going', async () => {
		const h = harness();
		h.controller.update({ identity: 'f#1', html: 'x' });
		await h.settle();
		for (let i = 1; i <= 6; i++) {
			h.spent(`tok${i}`);
			await h.settle();
			h.advance(4000);
		}
		expect(h.errors).toEqual([]);
	});

	it.each([
		['another window', 'tok1', {}],
		['another token', 'tok9', undefined]
	])('ignores a spent message from %s', async (_label, token, source) => {
		const h = harness();
		h.controller.update({ identity: 'f#1', html: 'x' });
		await h.settle();
		h.spent(token, source);
		await h.settle();
		expect(h.calls).toEqual(['open tok1 x']);
	});

	it('destroying closes the served document and stops listening', async () => {
		const h = harness();
		h.controller.update({ identity: 'f#1', html: 'x' });
		await h.settle();
		h.controller.destroy();
		await h.settle();
		expect(h.calls).toEqual(['open tok1 x', 'close tok1']);
		expect(h.listeners.size).toBe(0);
	});

	it('a document the host dropped for a newer one is served again under a new token', async () => {
		const registry = createFrameRegistry(2);
		const shown = harness(registry);
		const a = harness(registry, 'a');
		shown.controller.update({ identity: 'f#1', html: 'x' });
		a.controller.update({ identity: 'a#1', html: 'y' });
		await shown.settle();
		// Another caller's third document pushes out the oldest, which comes back at once
		// (the host already dropped it: nothing to close).
		registry.opened('outside', () => {});
		await shown.settle();
		expect(shown.calls).toEqual(['open tok1 x', 'open tok2 x']);
		expect(shown.srcs.slice(-2)).toEqual([null, 'plframe://localhost/tok2']);
	});

	it('with more previews alive than the host keeps, a dropped one waits for room', async () => {
		const registry = createFrameRegistry(2);
		const [shown, a, b] = [harness(registry), harness(registry, 'a'), harness(registry, 'b')];
		for (const [i, h] of [shown, a, b].entries()) {
			h.controller.update({ identity: `d#${i}`, html: 'x' });
			await h.settle();
		}
		expect(shown.srcs.at(-1)).toBeNull();
		b.controller.destroy();
		await shown.settle();
		expect(shown.srcs.at(-1)).toBe('plframe://localhost/tok2');
	});

	it('makes tokens of 32 lower-case hex digits', () => {
		expect(newFrameToken()).toMatch(/^[0-9a-f]{32}$/);
	});

	it.each([
		['/home/u/site/index.html', '/home/u/site'],
		['/index.html', '/'],
		['C:\\site\\a.html', 'C:\\site'],
		['C:\\a.html', 'C:\\'],
		['a.html', null],
		[undefined, null]
	])('the directory of %s is %s', (path, expected) => {
		expect(fileDirectory(path)).toBe(expected);
	});
});
