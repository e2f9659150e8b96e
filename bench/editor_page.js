// Page-side half of bench/editor_typing and bench/reading_render: installed
// into the real window through WebDriver (not subject to the page's policy),
// it starts one measurement at a time and leaves its result in
// window.__benchResult for the driver to poll. Every figure is "from the
// action to the frame painted after it": requestAnimationFrame, then a
// message-channel hop so the paint has happened.
(() => {
	if (window.__bench) return;
	const now = () => performance.now();
	const afterPaint = () =>
		new Promise((resolve) => {
			requestAnimationFrame(() => {
				const channel = new MessageChannel();
				channel.port1.onmessage = () => resolve(now());
				channel.port2.postMessage(0);
			});
		});
	/** After the current frame: a message-channel hop (in WebKit it waits behind every task queued after the frame). */
	const hop = (done) => {
		const channel = new MessageChannel();
		channel.port1.onmessage = () => done(now());
		channel.port2.postMessage(0);
	};
	/** Polls `test` once per frame; resolves with the time of the painted frame it first held in (as `after` marks it). */
	const paintedWhen = (test, limitMs = 600000, after = hop) =>
		new Promise((resolve, reject) => {
			const started = now();
			const step = () => {
				let ok = false;
				try {
					ok = test();
				} catch {
					ok = false;
				}
				if (ok) return void after(resolve);
				if (now() - started > limitMs) return reject(new Error('timed out waiting for the page'));
				requestAnimationFrame(step);
			};
			requestAnimationFrame(step);
		});
	/** Every gap between frames until stopped, with when it started (ms after `origin`). */
	const frameGaps = (origin) => {
		let last = now();
		let live = true;
		const gaps = [];
		const step = () => {
			if (!live) return;
			const t = now();
			gaps.push([last - origin, t - last]);
			last = t;
			requestAnimationFrame(step);
		};
		requestAnimationFrame(step);
		return () => {
			live = false;
			return gaps;
		};
	};

	/**
	 * Every run of page work between two turns of a message-channel ping chain
	 * until stopped: the longest is the longest the page held input up for.
	 */
	const taskGaps = () => {
		const channel = new MessageChannel();
		let last = now();
		let live = true;
		const gaps = [];
		channel.port1.onmessage = () => {
			const t = now();
			gaps.push(t - last);
			last = t;
			if (live) channel.port2.postMessage(0);
		};
		channel.port2.postMessage(0);
		return () => {
			live = false;
			return gaps;
		};
	};
	/**
	 * Real key presses (sent to the window by the driver, as a person's are):
	 * how long each waited before the page took it (its event time to its
	 * handler) and until the frame painted after it.
	 */
	const keys = [];
	document.addEventListener(
		'keydown',
		(event) => {
			const key = { at: now(), waited: now() - event.timeStamp, painted: null };
			keys.push(key);
			requestAnimationFrame(() => frameEnd((t) => (key.painted = t - event.timeStamp)));
		},
		true
	);
	/** The keys pressed from `from` on (page time), then forgotten. */
	function takeKeys(from = 0) {
		run(async () => {
			await afterPaint();
			const taken = keys.filter((k) => k.at >= from && k.painted !== null);
			keys.length = 0;
			return taken;
		});
	}
	/**
	 * Every frame until stopped: when its callbacks ran and when its rendering ended (a timer set in
	 * its callback), ms after `origin`; what lies between one frame's end and the next frame's start
	 * is the page's tasks (or waiting).
	 */
	const framePhases = (origin) => {
		let live = true;
		const frames = [];
		const step = () => {
			if (!live) return;
			const frame = { at: now() - origin, end: null };
			frames.push(frame);
			setTimeout(() => (frame.end = now() - origin), 0);
			requestAnimationFrame(step);
		};
		requestAnimationFrame(step);
		return () => {
			live = false;
			return frames;
		};
	};

	/** Records the longest gap between frames until stopped: how long input would have waited. */
	const frameWatch = () => {
		const stop = frameGaps(now());
		return () => stop().reduce((worst, [, gap]) => Math.max(worst, gap), 0);
	};
	const quantile = (values, q) => {
		const sorted = [...values].sort((a, b) => a - b);
		return sorted[Math.min(sorted.length - 1, Math.floor(q * (sorted.length - 1) + 0.5))] ?? 0;
	};
	const scroll = () => document.querySelector('.editor-scroll');
	const readingBody = () => document.querySelector('[data-testid="reading-body"]');
	const editorDom = () => document.querySelector('[data-testid="editor-content"]');
	const mode = () => document.querySelector('[data-testid="local-editor-page"]')?.dataset.mode ?? null;
	const run = (work) => {
		window.__benchResult = null;
		work().then(
			(value) => (window.__benchResult = { ok: true, value }),
			(error) => (window.__benchResult = { ok: false, error: String(error && error.stack ? error.stack : error) })
		);
	};

	/** The frame's end: a timer set in the frame's own callback, which runs once that frame is rendered. */
	const frameEnd = (done) => void setTimeout(() => done(now()), 0);
	/**
	 * Opens a note from the sidebar: first screen of its reading view, then its
	 * last heading, then the end of the fill and of the renderers that follow it
	 * (code colours, math): the longest gap between frames over all of that is
	 * how long input could have waited.
	 */
	function openForReading(name, lastHeading, firstHeading) {
		run(async () => {
			const link = document.querySelector(`[data-testid="folder-sidebar"] [data-folder-id] a[title="${name}"]`);
			if (!link) throw new Error(`no sidebar entry ${name}`);
			await afterPaint();
			keys.length = 0;
			const start = now();
			let watch = null;
			let drawn = null;
			const shown = () => {
				const body = readingBody();
				return !!body && location.pathname.includes('/edit/') && (firstHeading === undefined || body.querySelector("h1, h2")?.textContent?.trim() === firstHeading) && document.title !== '' &&
					document.querySelector('[data-testid="editor-title"]')?.textContent === name.replace(/\.md$/i, '');
			};
			link.click();
			// Two clocks on the same frame: a message-channel hop (which in WebKit waits for the page's
			// tasks queued behind the frame), and a timer set in the frame's callback (the frame's end).
			paintedWhen(shown, undefined, frameEnd).then((t) => (drawn = t));
			const tasks = taskGaps();
			const first = await paintedWhen(() => {
				const ok = shown();
				if (ok && !watch) watch = frameGaps(start);
				return ok;
			});
			const complete = await paintedWhen(() => {
				// Looking through every heading of a long note costs the frame: only once the fill says it is done.
				if (readingBody()?.hasAttribute('data-filling')) return false;
				const headings = readingBody()?.querySelectorAll('h1, h2');
				return !!headings && headings.length > 0 && headings[headings.length - 1].textContent === lastHeading;
			});
			const filled = await paintedWhen(() => !readingBody()?.hasAttribute('data-filling'));
			const held = tasks();
			const pressed = keys.filter((k) => k.at >= first && k.at <= filled && k.painted !== null);
			// The renderers that run over the whole note once it is in (code colours, math): sixty frames more.
			let frames = 0;
			await paintedWhen(() => ++frames > 60);
			const gaps = watch ? watch() : [];
			const fillEnd = filled - start;
			const during = gaps.filter(([at]) => at < fillEnd).map(([, gap]) => gap);
			const after = gaps.filter(([at]) => at >= fillEnd).map(([, gap]) => gap);
			const longest = (list) => list.reduce((a, b) => Math.max(a, b), 0);
			return {
				first: first - start,
				drawn: (drawn ?? first) - start,
				complete: complete - start,
				filled: fillEnd,
				longestFrame: longest(during),
				longestAfter: longest(after),
				over50: during.filter((gap) => gap > 50).length,
				frames: during.length,
				longestTask: longest(held),
				tasksOver50: held.filter((gap) => gap > 50).length,
				keysWaited: pressed.map((k) => k.waited),
				keysPainted: pressed.map((k) => k.painted),
				clock: start,
				longGaps: gaps.filter(([, gap]) => gap > 200).map(([at, gap]) => `${Math.round(at)}+${Math.round(gap)}`).join(' ')
			};
		});
	}

	/** The reference for reading: markdown-it's own parse and render of the same text into the same column. */
	function referenceReading(text) {
		run(async () => {
			const body = readingBody();
			const holder = document.createElement('div');
			holder.className = 'note-content prose reading-body';
			body.style.display = 'none';
			body.after(holder);
			await afterPaint();
			const start = now();
			const md = window.__benchMarkdownIt({ html: true });
			holder.innerHTML = md.render(text);
			const painted = await afterPaint();
			holder.remove();
			body.style.display = '';
			await afterPaint();
			return painted - start;
		});
	}

	/**
	 * Types into the first cell (or the first paragraph) of the first screen while
	 * the rest of the note is still coming in, each key timed to its painted frame;
	 * only keys typed before the note is whole count.
	 */
	async function typeWhileFilling(keys) {
		const editor = editorDom().editor;
		const view = editor.view;
		const TextSelection = editor.state.selection.constructor;
		let target = -1;
		editor.state.doc.descendants((node, pos) => {
			if (target >= 0) return false;
			if (node.type.name === 'tableCell') target = pos + node.nodeSize - 2;
			return true;
		});
		if (target < 0)
			editor.state.doc.descendants((node, pos) => {
				if (target < 0 && node.type.name === 'paragraph' && node.textContent.length > 20) target = pos + node.nodeSize - 1;
				return target < 0;
			});
		view.focus();
		view.dispatch(view.state.tr.setSelection(TextSelection.near(view.state.doc.resolve(target))));
		const samples = [];
		for (let i = 0; i < keys && document.querySelector('[data-filling]'); i++) {
			const ch = 'abcdefghij'[i % 10];
			const start = now();
			const { from, to } = view.state.selection;
			const insert = () => view.state.tr.insertText(ch, from, to);
			if (!view.someProp('handleTextInput', (f) => f(view, from, to, ch, insert))) view.dispatch(insert());
			const painted = await afterPaint();
			if (document.querySelector('[data-filling]')) samples.push(painted - start);
			// About a typist's pace: keys land between the steps, not only right behind one.
			await new Promise((resolve) => setTimeout(resolve, 80));
		}
		return samples.length ? { median: quantile(samples, 0.5), max: Math.max(...samples), n: samples.length } : null;
	}

	/**
	 * The autosave of keys typed while the note fills in: the frame it ran in (the gap between
	 * frames around its conversion), beside the median and longest other frames from
	 * the last key until then, and whether the note was still coming in when it was saved.
	 */
	async function saveWhileFilling() {
		const origin = now();
		const stop = frameGaps(origin);
		const state = () => document.querySelector('[data-testid="save-state"]')?.textContent?.trim();
		// The conversion's own time from the page's probe; a build without it showed "Saving..." (or
		// "Saved" at once) in the conversion's task.
		let savingAt = null;
		let savedAt = null;
		let filling = null;
		window.__plConversionProbe = (started) => {
			if (savingAt !== null) return;
			savingAt = started - origin;
			filling = !!document.querySelector('[data-filling]');
		};
		const observer = new MutationObserver(() => {
			const shown = state();
			if (savingAt === null && (shown === 'Saving...' || shown === 'Saved')) {
				savingAt = now() - origin;
				filling = !!document.querySelector('[data-filling]');
			}
			if (savedAt === null && shown === 'Saved') savedAt = now() - origin;
		});
		observer.observe(document.body, { subtree: true, characterData: true, childList: true, attributes: true, attributeFilter: ['data-state'] });
		try {
			await paintedWhen(() => savedAt !== null);
		} finally {
			observer.disconnect();
			window.__plConversionProbe = undefined;
		}
		const gaps = stop();
		let frame = 0;
		const others = [];
		for (const [at, gap] of gaps) {
			if (at <= savingAt && savingAt <= at + gap) frame = Math.max(frame, gap);
			else others.push(gap);
		}
		return { frame, others: others.length ? quantile(others, 0.5) : 0, otherMax: others.length ? Math.max(...others) : 0, filling };
	}

	/**
	 * Until read, watches for the save's conversion: when the first conversion of the editor's
	 * document ran (the page's conversion probe), or, in a build without that probe, when the save
	 * state first showed "Saving..." (or "Saved" at once), which was then drawn in the same task;
	 * reads as when, ms after `origin`, or null.
	 */
	function savingShown(origin) {
		const state = () => document.querySelector('[data-testid="save-state"]')?.textContent?.trim();
		let at = null;
		let converted = null;
		window.__plConversionProbe = (started) => {
			if (converted === null) converted = started - origin;
		};
		const observer = new MutationObserver(() => {
			const shown = state();
			if (at === null && (shown === 'Saving...' || shown === 'Saved')) at = now() - origin;
		});
		observer.observe(document.body, { subtree: true, characterData: true, childList: true, attributes: true, attributeFilter: ['data-state'] });
		return () => {
			observer.disconnect();
			window.__plConversionProbe = undefined;
			return converted ?? at;
		};
	}

	/** Clicks Edit and waits for the painted editor (its first screen), then for the whole note in it. */
	function openEditing(keysWhileFilling = 0) {
		run(async () => {
			await afterPaint();
			const start = now();
			window.__benchOpenStart = start;
			document.querySelector('[data-testid="mode-toggle"]').click();
			let watch = null;
			const painted = await paintedWhen(() => {
				const ok = mode() === 'editing' && !!editorDom() && editorDom().childElementCount > 0 && editorDom().offsetHeight > 0;
				if (ok && !watch) watch = frameWatch();
				return ok;
			});
			// With --layouts: each step of a long note coming in, timed in the editor's dispatch (script and the layouts it forced).
			const view = editorDom().editor?.view;
			if (view && slowLayouts && !view.__benchTimed) {
				view.__benchTimed = true;
				const dispatch = view.dispatch.bind(view);
				view.dispatch = (tr) => {
					if (!slowLayouts || !tr.getMeta('documentFill')) return dispatch(tr);
					const t = now();
					const times = timeStateAndView(view);
					try {
						dispatch(tr);
					} finally {
						times.restore();
					}
					slowLayouts.push({ name: 'fill step', ms: Math.round(now() - t), at: now(),
						stack: [`state ${Math.round(times.state)} ms, view ${Math.round(times.view)} ms`, `${tr.doc.content.size} positions`] });
				};
			}
			const typed = keysWhileFilling > 0 ? await typeWhileFilling(keysWhileFilling) : null;
			const saved = typed ? await saveWhileFilling() : null;
			// A long note shows its first screens first; the rest is appended while the page stays responsive.
			const whole = await paintedWhen(() => !document.querySelector('[data-filling]'));
			const longestFrame = watch ? watch() : 0;
			return { first: painted - start, whole: whole - start, longestFrame, typed, saved };
		});
	}

	/** The reference for opening: the editor's own HTML into a bare editable element in the same column. */
	function referenceOpening() {
		run(async () => {
			const dom = editorDom();
			const html = dom.innerHTML;
			const holder = document.createElement('div');
			holder.className = dom.className;
			holder.contentEditable = 'true';
			dom.style.display = 'none';
			dom.after(holder);
			await afterPaint();
			const start = now();
			holder.innerHTML = html;
			const painted = await afterPaint();
			holder.remove();
			dom.style.display = '';
			await afterPaint();
			return painted - start;
		});
	}

	function closeEditing() {
		run(async () => {
			if (mode() !== 'editing') return 0;
			document.querySelector('[data-testid="mode-toggle"]').click();
			await paintedWhen(() => mode() === 'reading');
			return 0;
		});
	}

	/** A text position inside the node picked by `kind` nearest the middle of the document. */
	function caretTarget(editor, kind) {
		const doc = editor.state.doc;
		let target = -1;
		if (kind === 'paragraph above' || kind === 'paragraph below') {
			// The first or the last long paragraph of the note (above or below a note's one big table).
			doc.forEach((node, pos) => {
				if (node.type.name === 'paragraph' && node.textContent.length > 20 && (kind === 'paragraph below' || target < 0)) target = pos + node.nodeSize - 1;
			});
			if (target < 0) throw new Error(`no ${kind} to type into`);
			return target;
		}
		doc.descendants((node, pos) => {
			if (target >= 0) return false;
			if (pos < doc.content.size / 2) return true;
			const inCell = kind === 'cell' && node.type.name === 'tableCell';
			const para = kind === 'paragraph' && node.type.name === 'paragraph' && node.textContent.length > 20;
			if (inCell || para) {
				target = inCell ? pos + node.nodeSize - 2 : pos + node.nodeSize - 1;
				return false;
			}
			return true;
		});
		if (kind === 'paragraph' && target < 0) {
			// A note that is one big table: its paragraph is before it.
			doc.descendants((node, pos) => {
				if (target < 0 && node.type.name === 'paragraph' && node.textContent.length > 20) target = pos + node.nodeSize - 1;
				return target < 0;
			});
		}
		if (target < 0) throw new Error(`no ${kind} to type into`);
		return target;
	}

	/**
	 * Until stopped, notes every call of a few heavy page-wide functions (the host bridge,
	 * JSON, text encoding, local storage, HTML parsing and serialising) that took over
	 * `thresholdMs`, with its callers: what a save spends its frames on.
	 */
	/**
	 * Until restored, adds the time the editor spends making each new state (plugins included)
	 * and updating its view of the page to `state` and `view`.
	 */
	function timeStateAndView(view) {
		const stateProto = Object.getPrototypeOf(view.state);
		const applyTransaction = stateProto.applyTransaction;
		const updateState = view.updateState;
		const times = { state: 0, view: 0, restore() { stateProto.applyTransaction = applyTransaction; view.updateState = updateState; } };
		stateProto.applyTransaction = function (...args) {
			const t = now();
			try { return applyTransaction.apply(this, args); } finally { times.state += now() - t; }
		};
		view.updateState = function (...args) {
			const t = now();
			try { return updateState.apply(this, args); } finally { times.view += now() - t; }
		};
		return times;
	}

	function watchSlowCalls(thresholdMs) {
		const calls = [];
		const undo = [];
		const wrap = (owner, name, label) => {
			const f = owner?.[name];
			if (typeof f !== 'function') return;
			owner[name] = function (...args) {
				const t = now();
				try { return f.apply(this, args); } finally {
					const ms = now() - t;
					if (ms > thresholdMs) calls.push({ name: label, ms: Math.round(ms), stack: (new Error().stack ?? '').split('\n').slice(2, 7).map((l) => l.replace(/@.*\//, '@')) });
				}
			};
			undo.push(() => (owner[name] = f));
		};
		const wrapAccessor = (proto, name, label) => {
			const d = Object.getOwnPropertyDescriptor(proto, name);
			if (!d?.get) return;
			Object.defineProperty(proto, name, { ...d, get() { const t = now(); const v = d.get.call(this); const ms = now() - t; if (ms > thresholdMs) calls.push({ name: `${label} get`, ms: Math.round(ms), stack: (new Error().stack ?? '').split('\n').slice(2, 7).map((l) => l.replace(/@.*\//, '@')) }); return v; },
				set: d.set && function (v) { const t = now(); d.set.call(this, v); const ms = now() - t; if (ms > thresholdMs) calls.push({ name: `${label} set`, ms: Math.round(ms), stack: (new Error().stack ?? '').split('\n').slice(2, 7).map((l) => l.replace(/@.*\//, '@')) }); } });
			undo.push(() => Object.defineProperty(proto, name, d));
		};
		wrap(window.__PELLIMAR_IPC__, 'invoke', 'bridge invoke');
		wrap(JSON, 'stringify', 'JSON.stringify');
		wrap(JSON, 'parse', 'JSON.parse');
		wrap(TextEncoder.prototype, 'encode', 'TextEncoder.encode');
		wrap(Storage.prototype, 'setItem', 'localStorage.setItem');
		wrap(DOMParser.prototype, 'parseFromString', 'DOMParser.parseFromString');
		wrapAccessor(Element.prototype, 'innerHTML', 'innerHTML');
		return () => {
			for (const u of undo.reverse()) u();
			return calls;
		};
	}

	/** How long after "Saved" the work a save sets off is still watched. */
	const AFTER_SAVED_MS = 1500;

	/**
	 * Every host call answered until read, by command: calls, characters sent (the strings among the
	 * arguments) and received (the answer's JSON), counted after the watch so no frame pays for it.
	 */
	function bridgeTraffic() {
		const seen = [];
		window.__plBridgeProbe = (command, args, value) => seen.push([command, args, value]);
		return () => {
			window.__plBridgeProbe = undefined;
			const strings = (value) => (typeof value === 'string' ? value.length : value && typeof value === 'object' ? Object.values(value).reduce((sum, v) => sum + strings(v), 0) : 0);
			const out = {};
			for (const [command, args, value] of seen) {
				const row = (out[command] ??= { calls: 0, sent: 0, received: 0 });
				row.calls += 1;
				row.sent += strings(args);
				row.received += JSON.stringify(value ?? null).length;
			}
			return out;
		};
	}

	/** Types `keys` characters where the caret is through the browser's own text insertion, each timed to its painted frame (the first left out). */
	async function typeNatively(keys, into) {
		for (let i = 0; i < keys; i++) {
			const start = now();
			document.execCommand('insertText', false, i % 6 === 5 ? ' ' : 'abcdefghij'[i % 10]);
			const painted = await afterPaint();
			if (i > 0) into.push(painted - start);
		}
	}

	/** The editing surface with the editor whose instance it carries, and its view. */
	function editorOnPage() {
		const dom = editorDom();
		const editor = dom.editor;
		if (!editor) throw new Error('no editor instance on the editing surface');
		return { dom, editor, view: editor.view };
	}

	/** The child indexes from the surface down to the block holding `pos`: the same block in a copy of the surface. */
	function blockPath(view, dom, pos) {
		const { node } = view.domAtPos(pos);
		const block = (node.nodeType === 3 ? node.parentElement : node).closest('p, td, th, li, h1, h2, h3');
		const path = [];
		for (let el = block; el && el !== dom; el = el.parentElement) path.unshift([...el.parentElement.children].indexOf(el));
		return path;
	}

	/** An empty text node put at the end of the block at `path` (from `blockPath`) in `copy`. */
	function textAt(copy, path) {
		let target = copy;
		for (const index of path) target = target.children[index];
		return target.appendChild(document.createTextNode(''));
	}

	/**
	 * Types `keys` characters into the text node by script, each timed to its painted frame (the
	 * first left out); `after` runs after each write (to set the caret, say).
	 */
	async function typeByScript(text, keys, into, after = () => {}) {
		for (let i = 0; i < keys; i++) {
			const start = now();
			text.data += i % 6 === 5 ? ' ' : 'abcdefghij'[i % 10];
			after();
			const painted = await afterPaint();
			if (i > 0) into.push(painted - start);
		}
	}

	/** A plain editable copy of the editing surface (same classes and markup, no editor behind it). */
	function bareCopy(dom) {
		const copy = dom.cloneNode(true);
		// The editor leaves blocks far from the view undrawn; a plain editable draws all of them.
		copy.removeAttribute('data-block-window');
		copy.removeAttribute('contenteditable');
		copy.contentEditable = 'true';
		return copy;
	}

	/**
	 * Types into the real editor and into a bare editable copy of its DOM, in
	 * alternating rounds, each key timed to its painted frame. Keys go through
	 * the editor's text-input hooks as the browser's text input does.
	 */
	function typing(kinds, rounds, keysPerRound) {
		run(async () => {
			const { dom, editor, view } = editorOnPage();
			const TextSelection = editor.state.selection.constructor;
			const out = {};
			for (const kind of kinds) {
				const samples = { editor: [], editorNative: [], editorHandle: [], floor: [], native: [], scriptedCaret: [], script: [], state: [], view: [], saveFrame: [], saveOwnFrame: [], saveOwnParts: [], saveTasks: [], saveTraffic: [], idleFrame: [], bareIdleFrame: [], slowCalls: [] };
				// The script of a key split in two: the new state (plugins included) and the view's update of the page.
				const times = timeStateAndView(view);
				// What the page changes outside the editing surface while keys go in: each change there
				// is styled and laid out again by the web view, and none of it is the editor's own work.
				const outside = new Map();
				let recording = false;
				const describe = (node) => {
					const el = node.nodeType === 1 ? node : node.parentElement;
					if (!el) return '?';
					const id = el.getAttribute('data-testid') ?? el.id ?? '';
					return `${el.tagName.toLowerCase()}${id ? `[${id}]` : ''}${typeof el.className === 'string' && el.className ? `.${el.className.split(/\s+/)[0]}` : ''}`;
				};
				const observer = new MutationObserver((records) => {
					if (!recording) return;
					for (const r of records) {
						if (dom.contains(r.target)) continue;
						const key = `${r.type}${r.attributeName ? `:${r.attributeName}` : ''} ${describe(r.target)}`;
						outside.set(key, (outside.get(key) ?? 0) + 1);
					}
				});
				observer.observe(document.documentElement, { subtree: true, childList: true, attributes: true, characterData: true });
				for (let round = 0; round < rounds; round++) {
					// The real editor.
					const pos = caretTarget(editor, kind);
					view.focus();
					view.dispatch(view.state.tr.setSelection(TextSelection.near(view.state.doc.resolve(pos))).scrollIntoView());
					await afterPaint();
					await afterPaint();
					for (let i = 0; i < keysPerRound; i++) {
						const ch = i % 6 === 5 ? ' ' : 'abcdefghij'[i % 10];
						times.state = 0;
						times.view = 0;
						recording = true;
						const start = now();
						const { from, to } = view.state.selection;
						const insert = () => view.state.tr.insertText(ch, from, to).scrollIntoView();
						if (!view.someProp('handleTextInput', (f) => f(view, from, to, ch, insert))) view.dispatch(insert());
						const script = now() - start;
						const painted = await afterPaint();
						recording = false;
						if (i > 0) {
							samples.editor.push(painted - start);
							samples.script.push(script);
							samples.state.push(times.state);
							samples.view.push(times.view);
						}
					}
					// The same editor typed into as a key press does it: the browser inserts the character and
					// moves the caret itself, the editor reads the change from the page (like for like with the
					// copy's own insertion below; the keys above have the editor write the text and set the caret).
					await afterPaint();
					await typeNatively(keysPerRound, samples.editorNative);
					// In a cell, the same with the pointer resting on the cell's right edge: the table's
					// column-resize handle shown, as the resizing plugin sets it on a mouse move there.
					const resizing = view.state.plugins.find((p) => String(p.key).startsWith('tableColumnResizing$'));
					if (kind === 'cell' && resizing) {
						const $head = view.state.selection.$head;
						let depth = $head.depth;
						while (depth > 0 && $head.node(depth).type.spec.tableRole !== 'cell') depth--;
						view.dispatch(view.state.tr.setMeta(resizing.spec.key, { setHandle: $head.before(depth) }));
						await afterPaint();
						await typeNatively(keysPerRound, samples.editorHandle);
						view.dispatch(view.state.tr.setMeta(resizing.spec.key, { setHandle: -1 }));
						await afterPaint();
					}
					// The autosave of these keys runs once typing stops; let it finish so it lands in neither row.
					// Its longest frame is timed, beside a frame watch as long with nothing saving.
					const savingFrom = now();
					const saving = frameGaps(savingFrom);
					const phases = framePhases(savingFrom);
					const slowCalls = watchSlowCalls(15);
					const savingAt = savingShown(savingFrom);
					const traffic = bridgeTraffic();
					const tasks = taskGaps();
					await paintedWhen(() => document.querySelector('[data-testid="save-state"]')?.textContent?.trim() === 'Saved');
					const gaps = saving();
					const at = savingAt();
					// What follows a save (the watch's echo, the open note's check, the search index) is the save's too.
					await new Promise((resolve) => setTimeout(resolve, AFTER_SAVED_MS));
					samples.saveTasks.push(tasks().filter((ms) => ms > 20).map(Math.round));
					samples.saveTraffic.push(traffic());
					samples.saveFrame.push(gaps.reduce((worst, [, gap]) => Math.max(worst, gap), 0));
					// The frame the conversion ran in: the gap around the moment it ran.
					if (at !== null) samples.saveOwnFrame.push(gaps.filter(([start, gap]) => start <= at && at <= start + gap).reduce((worst, [, gap]) => Math.max(worst, gap), 0));
					// That frame in parts: the rendering it began with, the tasks after it (the save's among them), the next rendering.
					const frames = phases();
					const k = frames.findIndex((f, i) => f.at <= at && (frames[i + 1]?.at ?? Infinity) >= at);
					if (at !== null && k >= 0 && frames[k + 1] && frames[k].end !== null && frames[k + 1].end !== null) {
						const [f, g] = [frames[k], frames[k + 1]];
						samples.saveOwnParts.push([f.end - f.at, g.at - f.end, g.end - g.at]);
					}
					samples.slowCalls.push(...slowCalls());
					const idle = frameWatch();
					const watchMs = now() - savingFrom;
					const idleUntil = now() + watchMs;
					await paintedWhen(() => now() >= idleUntil);
					samples.idleFrame.push(idle());
					await afterPaint();
					// The floor: the same DOM, plain editable, one text node changed per key.
					const path = blockPath(view, dom, view.state.selection.head);
					const copy = bareCopy(dom);
					const top = scroll().scrollTop;
					dom.style.display = 'none';
					dom.after(copy);
					scroll().scrollTop = top;
					const text = textAt(copy, path);
					await afterPaint();
					await afterPaint();
					await typeByScript(text, keysPerRound, samples.floor);
					// The same copy focused, its text node written and the caret put after the new character by
					// script: what the editor's keys above do (it writes the character into the page itself and
					// sets the selection), so the like-for-like reference of that row.
					copy.focus({ preventScroll: true });
					getSelection().collapse(text, text.data.length);
					scroll().scrollTop = top;
					await afterPaint();
					await afterPaint();
					await typeByScript(text, keysPerRound, samples.scriptedCaret, () => getSelection().collapse(text, text.data.length));
					// The same copy typed into as a person would: focused, the caret at the place, the
					// browser's own text insertion moving it (what a bare editable costs with its caret).
					await afterPaint();
					await typeNatively(keysPerRound, samples.native);
					// The web view's own frames with nothing running (its caret blinking in a long editable), as long as the save's watch.
					const bareIdle = frameWatch();
					const bareUntil = now() + watchMs;
					await paintedWhen(() => now() >= bareUntil);
					samples.bareIdleFrame.push(bareIdle());
					copy.blur();
					copy.remove();
					dom.style.display = '';
					scroll().scrollTop = top;
					await afterPaint();
				}
				observer.disconnect();
				times.restore();
				const stats = (v) => ({ median: quantile(v, 0.5), p95: quantile(v, 0.95), max: Math.max(...v), n: v.length });
				out[kind] = {
					editor: { ...stats(samples.editor), script: quantile(samples.script, 0.5), state: quantile(samples.state, 0.5), view: quantile(samples.view, 0.5) },
					editorNative: stats(samples.editorNative),
					editorHandle: samples.editorHandle.length ? stats(samples.editorHandle) : null,
					floor: stats(samples.floor),
					native: stats(samples.native),
					scriptedCaret: stats(samples.scriptedCaret),
					saveFrame: stats(samples.saveFrame),
					saveOwnFrame: samples.saveOwnFrame.length ? stats(samples.saveOwnFrame) : null,
					saveOwnParts: samples.saveOwnParts.map((parts) => parts.map(Math.round)),
					saveTasks: samples.saveTasks,
					saveTraffic: samples.saveTraffic,
					bareIdleFrame: stats(samples.bareIdleFrame),
					slowCalls: samples.slowCalls.slice(0, 30),
					idleFrame: stats(samples.idleFrame),
					outside: [...outside].sort((a, b) => b[1] - a[1]).slice(0, 8)
				};
			}
			return out;
		});
	}

	/**
	 * Bare editable copies of the editor's DOM (its classes, the page's CSS), each with one
	 * style variant on top, typed into in the middle cell of the table and in the paragraph
	 * above it: a script-written text node with no caret (the web view's layout and paint of
	 * the change) and the copy focused, typed through the browser's own text insertion (its
	 * editing and caret too). Variants run in alternating order per round, so load swings
	 * fall on all of them alike. `{cellWidths}` in a variant's CSS stands for a width rule per
	 * column (the first row's widths), `{wrapperHeight}` for the table wrapper's height.
	 */
	function tableVariants(variants, rounds, keysPerRound) {
		run(async () => {
			const { dom, editor, view } = editorOnPage();
			const paths = { cell: blockPath(view, dom, caretTarget(editor, 'cell')), paragraph: blockPath(view, dom, caretTarget(editor, 'paragraph above')) };
			const table = dom.querySelector('table');
			const widths = [...table.rows[0].cells].map((c) => c.getBoundingClientRect().width);
			const wrapperHeight = (table.closest('.tableWrapper') ?? table).getBoundingClientRect().height;
			const cellWidths = widths.map((w, i) => `.bench-variant tr > :nth-child(${i + 1}) { width: ${w}px; min-width: ${w}px; max-width: ${w}px; }`).join('\n');
			const tableWidth = `${widths.reduce((a, b) => a + b, 0)}px`;
			const rowHeight = `${table.rows[1]?.getBoundingClientRect().height ?? 0}px`;
			const rowTables = '.bench-variant table { display: block !important; width: {tableWidth} !important; }'
				+ ' .bench-variant :is(thead, tbody) { display: block !important; }'
				+ ' .bench-variant tr { display: table !important; table-layout: fixed !important; width: {tableWidth} !important;'
				+ ' border-collapse: separate !important; border-spacing: 0 !important; } {cellWidths}';
			const style = document.createElement('style');
			document.head.append(style);
			const top = scroll().scrollTop;
			const out = {};
			try {
				for (let round = 0; round < rounds; round++) {
					const order = round % 2 ? [...variants].reverse() : variants;
					for (const [name, css] of order) {
						style.textContent = css.replaceAll('{rowTables}', rowTables).replaceAll('{cellWidths}', cellWidths).replaceAll('{tableWidth}', tableWidth).replaceAll('{rowHeight}', rowHeight).replaceAll('{wrapperHeight}', `${wrapperHeight}px`);
						const row = (out[name] ??= { css, cell: { floor: [], native: [] }, paragraph: { floor: [], native: [] } });
						for (const kind of ['cell', 'paragraph']) {
							const copy = bareCopy(dom);
							copy.classList.add('bench-variant');
							dom.style.display = 'none';
							dom.after(copy);
							const text = textAt(copy, paths[kind]);
							text.parentElement.scrollIntoView({ block: 'center' });
							await afterPaint();
							await afterPaint();
							await typeByScript(text, keysPerRound, row[kind].floor);
							copy.focus({ preventScroll: true });
							getSelection().collapse(text, text.data.length);
							await afterPaint();
							await afterPaint();
							await typeNatively(keysPerRound, row[kind].native);
							copy.blur();
							copy.remove();
							dom.style.display = '';
						}
					}
				}
			} finally {
				style.remove();
				dom.style.display = '';
				scroll().scrollTop = top;
			}
			await afterPaint();
			const stats = (v) => ({ median: quantile(v, 0.5), p95: quantile(v, 0.95), n: v.length });
			return variants.map(([name]) => {
				const r = out[name];
				return { name, cell: { floor: stats(r.cell.floor), native: stats(r.cell.native) }, paragraph: { floor: stats(r.paragraph.floor), native: stats(r.paragraph.native) } };
			});
		});
	}

	/**
	 * The caret's frames of a bare editable copy of the editor's DOM (focused,
	 * its caret at the typing place, nothing running) under each of a few CSS
	 * levers that let the web view skip or isolate parts of the page, rounds
	 * rotating the order. Each lever is a style rule on the copy or its blocks;
	 * `measured` levers first give every block its laid-out height as its
	 * remembered size, so skipped blocks keep their place.
	 */
	const LEVERS = {
		none: '',
		'contain: content on the editable': '.bench-lever { contain: content !important; }',
		'contain: layout style on the editable': '.bench-lever { contain: layout style !important; }',
		'nothing contained': '.bench-lever { contain: none !important; padding-inline: 0 !important; margin-inline: 0 !important; }',
		'contain: layout paint on its blocks': '.bench-lever > * { contain: layout paint; }',
		'contain: paint on its blocks': '.bench-lever > * { contain: paint; }',
		'contain: layout paint on its text blocks': '.bench-lever > :is(p, h1, h2, h3, h4, h5, h6, pre) { contain: layout paint; }',
		'contain: content on the editable and its text blocks':
			'.bench-lever { contain: content; } .bench-lever > :is(p, h1, h2, h3, h4, h5, h6, pre) { contain: layout paint; }',
		'will-change: transform on the editable': '.bench-lever { will-change: transform; }',
		"the caret's block on its own layer": '.bench-lever > .bench-caret-block { will-change: transform; }',
		'content-visibility: auto on its blocks, heights measured': '.bench-lever > * { content-visibility: auto; }'
	};
	/**
	 * Saves with nothing else watching: per round one key through the browser's own insertion at
	 * the typing place, then the frames from the autosave's conversion until 1.5 s after "Saved"
	 * (what follows a save, the watch's echo and the note's check, is the save's too), then a
	 * watch as long with nothing typed or saving. Only frame callbacks run beside the page, so the figures hold no
	 * instrument of the typing rows' (wrapped calls, bridge and task watches).
	 */
	function plainSaves(kind, rounds) {
		run(async () => {
			const { view, editor } = editorOnPage();
			const TextSelection = editor.state.selection.constructor;
			const pos = caretTarget(editor, kind);
			view.focus();
			view.dispatch(view.state.tr.setSelection(TextSelection.near(view.state.doc.resolve(pos))).scrollIntoView());
			const state = () => document.querySelector('[data-testid="save-state"]')?.textContent?.trim();
			await paintedWhen(() => state() === 'Saved' || state() === '');
			const saves = [];
			const idles = [];
			for (let round = 0; round < rounds; round++) {
				await new Promise((resolve) => setTimeout(resolve, 1500));
				await afterPaint();
				const start = now();
				const stop = frameGaps(start);
				document.execCommand('insertText', false, 'q');
				let convertedAt = null;
				window.__plConversionProbe = (started) => {
					if (convertedAt === null) convertedAt = started - start;
				};
				await paintedWhen(() => state() === 'Saving...' || (state() === 'Saved' && now() - start > 200));
				await paintedWhen(() => state() === 'Saved');
				window.__plConversionProbe = undefined;
				const savedAt = now() - start;
				await new Promise((resolve) => setTimeout(resolve, 1500));
				const gaps = stop();
				// From the frame the conversion ran in: the key's own frames (its insertion, the header's
				// "Unsaved") are the typing rows' figures, not the save's.
				const from = convertedAt ?? 0;
				const save = gaps.filter(([at, gap]) => at + gap >= from);
				const [longestAt, longest] = save.reduce((worst, gap) => (gap[1] > worst[1] ? gap : worst), [0, 0]);
				saves.push({ longest, longestAt, over50: save.filter(([, gap]) => gap > 50).length, frames: save.length, savedAt, convertedAt });
				const idleStart = now();
				const idleStop = frameGaps(idleStart);
				await paintedWhen(() => now() - idleStart >= savedAt + 1500 - from);
				const idle = idleStop();
				idles.push({ longest: Math.max(...idle.map(([, gap]) => gap)), over50: idle.filter(([, gap]) => gap > 50).length, frames: idle.length });
			}
			return { saves, idles };
		});
	}

	// Left out unless named: on a 1 MB note the web view took minutes over it.
	const SLOW_LEVERS = new Set(['content-visibility: auto on its blocks, heights measured']);
	function caretLevers(kind, watchMs, rounds, names) {
		run(async () => {
			const { dom, editor, view } = editorOnPage();
			const TextSelection = editor.state.selection.constructor;
			const pos = caretTarget(editor, kind);
			view.focus();
			view.dispatch(view.state.tr.setSelection(TextSelection.near(view.state.doc.resolve(pos))).scrollIntoView());
			await afterPaint();
			await afterPaint();
			const levers = (names && names.length ? names : Object.keys(LEVERS).filter((n) => !SLOW_LEVERS.has(n))).filter((n) => n in LEVERS);
			const watch = async () => {
				const stop = frameGaps(now());
				const until = now() + watchMs;
				await paintedWhen(() => now() >= until);
				return stop().map(([, gap]) => gap);
			};
			// The editor itself, caret blinking, nothing running: the row the levers are for, as built
			// and with its surface's containment overridden by a style rule (the editor's DOM untouched).
			const editorGaps = { 'as built': [], 'its surface not contained': [] };
			const override = document.createElement('style');
			document.head.append(override);
			for (let round = 0; round < rounds; round++) {
				for (const name of round % 2 ? Object.keys(editorGaps).reverse() : Object.keys(editorGaps)) {
					override.textContent = name === 'as built' ? '' : '.pl-editor-content { contain: none !important; padding-inline: 0 !important; margin-inline: 0 !important; }';
					await afterPaint();
					await afterPaint();
					editorGaps[name].push(Math.max(...(await watch())));
				}
			}
			override.remove();
			const path = blockPath(view, dom, view.state.selection.head);
			const top = scroll().scrollTop;
			const copy = bareCopy(dom);
			dom.style.display = 'none';
			dom.after(copy);
			scroll().scrollTop = top;
			const topBlock = copy.children[path[0]];
			topBlock.classList.add('bench-caret-block');
			copy.focus({ preventScroll: true });
			const text = textAt(copy, path);
			getSelection().collapse(text, 0);
			scroll().scrollTop = top;
			const style = document.createElement('style');
			document.head.append(style);
			const heights = [...copy.children].map((el) => el.getBoundingClientRect().height);
			const anchor = () => topBlock.getBoundingClientRect().top;
			const results = Object.fromEntries(levers.map((n) => [n, { max: [], slow: [], moved: 0, apply: [] }]));
			for (let round = 0; round < rounds; round++) {
				const order = levers.map((_, i) => levers[(i + round) % levers.length]);
				for (const name of order) {
					window.__benchProgress = `${name}, round ${round + 1}, from ${Math.round(now())}`;
					const before = anchor();
					const start = now();
					if (name.includes('heights measured')) {
						[...copy.children].forEach((el, i) => el.style.setProperty('contain-intrinsic-height', `auto ${heights[i]}px`));
					}
					style.textContent = LEVERS[name];
					copy.classList.add('bench-lever');
					await afterPaint();
					results[name].apply.push(now() - start);
					await afterPaint();
					const gaps = await watch();
					results[name].max.push(Math.max(...gaps));
					results[name].slow.push(gaps.filter((g) => g > 34).length);
					results[name].moved = Math.max(results[name].moved, Math.abs(anchor() - before));
					copy.classList.remove('bench-lever');
					style.textContent = '';
					for (const el of copy.children) el.style.removeProperty('contain-intrinsic-height');
					scroll().scrollTop = top;
					await afterPaint();
				}
			}
			style.remove();
			copy.blur();
			copy.remove();
			dom.style.display = '';
			scroll().scrollTop = top;
			await afterPaint();
			return { editor: editorGaps, levers: results, blocks: heights.length };
		});
	}

	/**
	 * Records every script call that made the web view lay out (or style) the
	 * page for longer than `thresholdMs`, with its callers: in a long note one
	 * such call costs seconds, and which code made it is what to fix.
	 */
	let slowLayouts = null;
	function recordLayouts(thresholdMs = 40) {
		slowLayouts = [];
		if (window.__benchLayoutHooks) return;
		window.__benchLayoutHooks = true;
		const note = (name, started) => {
			const spent = now() - started;
			if (slowLayouts && spent > thresholdMs)
				slowLayouts.push({ name, ms: Math.round(spent), at: now(), stack: (new Error().stack ?? '').split('\n').slice(2, 7).map((l) => l.replace(/@.*\//, '@')) });
		};
		const wrapGetter = (proto, name) => {
			const d = Object.getOwnPropertyDescriptor(proto, name);
			if (!d?.get) return;
			Object.defineProperty(proto, name, { ...d, get() { const t = now(); const v = d.get.call(this); note(name, t); return v; } });
		};
		const wrapMethod = (proto, name) => {
			const f = proto[name];
			if (typeof f !== 'function') return;
			proto[name] = function (...args) { const t = now(); const v = f.apply(this, args); note(name, t); return v; };
		};
		for (const n of ['offsetHeight', 'offsetWidth', 'offsetTop', 'offsetLeft', 'clientHeight', 'clientWidth', 'scrollHeight', 'scrollTop', 'scrollWidth'])
			[HTMLElement.prototype, Element.prototype].forEach((p) => wrapGetter(p, n));
		for (const n of ['getBoundingClientRect', 'getClientRects', 'scrollIntoView']) wrapMethod(Element.prototype, n);
		wrapMethod(HTMLElement.prototype, 'focus');
		wrapMethod(HTMLElement.prototype, 'blur');
		['getBoundingClientRect', 'getClientRects'].forEach((n) => wrapMethod(Range.prototype, n));
		['elementFromPoint', 'caretRangeFromPoint'].forEach((n) => wrapMethod(Document.prototype, n));
		['addRange', 'collapse', 'setBaseAndExtent'].forEach((n) => wrapMethod(Selection.prototype, n));
		wrapMethod(window, 'getComputedStyle');
		// Changes to the page between the editor's own updates: what a later layout pays for.
		const describe = (n) => (n && n.nodeType === 1 ? `${n.tagName.toLowerCase()}.${(n.className && n.className.baseVal === undefined ? n.className : '').toString().split(' ').slice(0, 2).join('.')}` : n ? n.nodeName : '?');
		new MutationObserver((records) => {
			if (!slowLayouts) return;
			const kinds = new Map();
			for (const r of records) {
				const key = `${r.type}:${describe(r.target)}${r.attributeName ? '@' + r.attributeName : ''}`;
				kinds.set(key, (kinds.get(key) ?? 0) + 1);
			}
			const top = [...kinds].sort((a, b) => b[1] - a[1]).slice(0, 4).map(([k, v]) => `${k}x${v}`);
			slowLayouts.push({ name: 'mutations', ms: records.length, at: now(), stack: top });
		}).observe(document, { subtree: true, childList: true, attributes: true, characterData: true });
		// Wheel, touch and pointer listeners added or removed: the web view then styles the whole subtree of
		// the element (or the whole page, for the window) again, since which of them are listened to is
		// inherited style.
		const TRACKED = /^(wheel|mousewheel|touch|pointer|mouse)/;
		for (const method of ['addEventListener', 'removeEventListener']) {
			const original = EventTarget.prototype[method];
			EventTarget.prototype[method] = function (type, ...rest) {
				if (slowLayouts && typeof type === 'string' && TRACKED.test(type))
					slowLayouts.push({ name: method === 'addEventListener' ? 'listener added' : 'listener removed', ms: 0, at: now(),
						stack: [`${type} on ${this === window ? 'window' : this === document ? 'document' : describe(this)}`, ...(new Error().stack ?? '').split('\n').slice(1, 4).map((l) => l.replace(/@.*\//, '@'))] });
				return original.call(this, type, ...rest);
			};
		}
		// Long gaps between frames, forced layouts or not.
		let lastFrame = now();
		const frames = () => {
			const t = now();
			if (slowLayouts && t - lastFrame > 150) slowLayouts.push({ name: 'frame gap', ms: Math.round(t - lastFrame), at: t, stack: [] });
			lastFrame = t;
			requestAnimationFrame(frames);
		};
		requestAnimationFrame(frames);
		document.fonts?.addEventListener?.('loadingdone', (e) => slowLayouts?.push({ name: 'fonts', ms: e.fontfaces.length, at: now(), stack: e.fontfaces.map((f) => f.family) }));
	}
	function takeLayouts() {
		const out = slowLayouts ?? [];
		slowLayouts = null;
		return out;
	}

	/**
	 * Counts what the page leaves registered (for `--counts`): observers with targets, event listeners by
	 * where they hang (a detached element's listener means a tree still alive), pending timers, worker
	 * requests not answered, and the time spent in timer and frame callbacks since the last snapshot.
	 * Installed before the runs; each snapshot says what is still registered at that moment.
	 */
	function installCounts() {
		if (window.__benchCounts) return;
		const observers = new Set();
		const wrapObserver = (name) => {
			const Base = window[name];
			if (typeof Base !== 'function') return;
			const Wrapped = function (...args) {
				const observer = new Base(...args);
				const record = { name, targets: new Set() };
				observers.add(record);
				const observe = observer.observe.bind(observer);
				const unobserve = observer.unobserve?.bind(observer);
				const disconnect = observer.disconnect.bind(observer);
				observer.observe = (target, ...rest) => (record.targets.add(new WeakRef(target)), observe(target, ...rest));
				if (unobserve) observer.unobserve = (target) => {
					for (const ref of record.targets) if (ref.deref() === target) record.targets.delete(ref);
					return unobserve(target);
				};
				observer.disconnect = () => (record.targets.clear(), disconnect());
				return observer;
			};
			Wrapped.prototype = Base.prototype;
			window[name] = Wrapped;
		};
		['IntersectionObserver', 'ResizeObserver', 'MutationObserver'].forEach(wrapObserver);
		// Weakly held on both sides: counting must keep no listener (nor what its closure holds) alive.
		const records = new Set();
		const byListener = new WeakMap();
		const add = EventTarget.prototype.addEventListener;
		const remove = EventTarget.prototype.removeEventListener;
		const captureOf = (options) => (typeof options === 'boolean' ? options : !!options?.capture);
		EventTarget.prototype.addEventListener = function (type, fn, options) {
			if (fn && (typeof fn === 'function' || typeof fn === 'object')) {
				let list = byListener.get(fn);
				if (!list) byListener.set(fn, (list = []));
				const capture = captureOf(options);
				if (!list.some((r) => r.target.deref() === this && r.type === type && r.capture === capture)) {
					const record = { target: new WeakRef(this), fn: new WeakRef(fn), type, capture };
					list.push(record);
					records.add(record);
				}
			}
			return add.call(this, type, fn, options);
		};
		EventTarget.prototype.removeEventListener = function (type, fn, options) {
			const list = fn && byListener.get(fn);
			if (list) {
				const capture = captureOf(options);
				for (let i = list.length - 1; i >= 0; i--) {
					const r = list[i];
					if (r.target.deref() === this && r.type === type && r.capture === capture) {
						records.delete(r);
						list.splice(i, 1);
					}
				}
			}
			return remove.call(this, type, fn, options);
		};
		const timers = new Set();
		const setT = window.setTimeout.bind(window);
		const clearT = window.clearTimeout.bind(window);
		// Time spent in timer and frame callbacks since the last snapshot: the page's own work, beside the frames'.
		const spent = { timerMs: 0, timers: 0, frameMs: 0, frames: 0 };
		const timed = (fn, field, count) =>
			function (...a) {
				const from = performance.now();
				try {
					return fn.apply(this, a);
				} finally {
					spent[field] += performance.now() - from;
					spent[count]++;
				}
			};
		const raf = window.requestAnimationFrame.bind(window);
		window.requestAnimationFrame = (fn) => raf(timed(fn, 'frameMs', 'frames'));
		window.setTimeout = (fn, ms, ...rest) => {
			const run = typeof fn === 'function' ? timed(fn, 'timerMs', 'timers') : null;
			const id = setT((...a) => (timers.delete(id), run ? run(...a) : undefined), ms, ...rest);
			timers.add(id);
			return id;
		};
		window.clearTimeout = (id) => (timers.delete(id), clearT(id));
		const intervals = new Set();
		const setI = window.setInterval.bind(window);
		const clearI = window.clearInterval.bind(window);
		window.setInterval = (...a) => {
			const id = setI(...a);
			intervals.add(id);
			return id;
		};
		window.clearInterval = (id) => (intervals.delete(id), clearI(id));
		// Requests to workers and their answers: a request never answered holds whatever waits for it.
		let posted = 0;
		let answered = 0;
		const heard = new WeakSet();
		const post = Worker.prototype.postMessage;
		Worker.prototype.postMessage = function (...a) {
			if (!heard.has(this)) {
				heard.add(this);
				add.call(this, 'message', () => answered++);
			}
			posted++;
			return post.apply(this, a);
		};
		window.__benchCounts = () => {
			const live = {};
			for (const r of observers) {
				let n = 0;
				for (const ref of r.targets) if (ref.deref()) n++;
				if (n) {
					live[r.name] = live[r.name] ?? { observers: 0, targets: 0 };
					live[r.name].observers++;
					live[r.name].targets += n;
				}
			}
			// Listeners by where they hang; the topmost node of each detached tree that still has some.
			const where = {};
			const roots = new Map();
			for (const r of records) {
				const t = r.target.deref();
				if (!t || !r.fn.deref()) {
					records.delete(r);
					continue;
				}
				const kind = t === window ? 'window' : t === document ? 'document' : t instanceof Node ? (t.isConnected ? 'attached' : 'detached') : (t.constructor?.name ?? 'other');
				const k = kind === 'attached' || kind.startsWith('IDB') ? kind : `${kind}:${r.type}`;
				where[k] = (where[k] ?? 0) + 1;
				if (kind !== 'detached') continue;
				let top = t;
				while (top.parentNode) top = top.parentNode;
				roots.set(top, (roots.get(top) ?? 0) + 1);
			}
			const describe = (n) => n instanceof Element ? `${n.tagName.toLowerCase()}${n.className && typeof n.className === 'string' ? '.' + n.className.trim().split(/\s+/).join('.') : ''}${n.getAttribute('data-testid') ? '[' + n.getAttribute('data-testid') + ']' : ''}(${n.getElementsByTagName('*').length} elements)` : n.nodeName;
			const took = { ...spent, timerMs: Math.round(spent.timerMs), frameMs: Math.round(spent.frameMs) };
			Object.assign(spent, { timerMs: 0, timers: 0, frameMs: 0, frames: 0 });
			let rules = 0;
			for (const sheet of document.styleSheets) {
				try {
					rules += sheet.cssRules.length;
				} catch {
					// Another origin's sheet.
				}
			}
			return {
				took,
				styleSheets: document.styleSheets.length,
				cssRules: rules,
				detachedRoots: [...roots].map(([n, count]) => `${describe(n)}: ${count}`),
				observers: live,
				listeners: where,
				timers: timers.size,
				intervals: intervals.size,
				workerRequests: posted,
				workerUnanswered: posted - answered,
				elements: document.getElementsByTagName('*').length,
				parts: document.querySelectorAll('.reading-part').length,
				readingBodies: document.querySelectorAll('.reading-body').length
			};
		};
	}

	window.__bench = { installCounts, counts: () => run(async () => { await afterPaint(); return window.__benchCounts?.() ?? null; }), openForReading, referenceReading, takeKeys, openEditing, referenceOpening, closeEditing, typing, tableVariants, caretLevers, plainSaves, recordLayouts, takeLayouts };
})();
