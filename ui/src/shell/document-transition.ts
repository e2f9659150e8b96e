/**
 * The short fade when the shown document changes. The code that loads
 * another document asks the shown one to start leaving, waits at most 70 ms,
 * swaps the content, and the page's controller fades the new one in.
 */

export type TransitionScope = 'local' | 'cloud';

export interface DocumentIdentity {
	scope: TransitionScope;
	id: string | null;
}

export interface LeaveHandle {
	/** Resolves when the old document has faded (at most 70 ms). */
	ready: Promise<void>;
	cancel(): void;
}

export const LEAVE_MS = 70;
export const ARRIVE_MS = 160;
/** Document elements inserted this long after an arrival starts still fade in. */
export const ARRIVAL_WINDOW_MS = 500;

const FADING = '[data-document-body], .tiptap';
const LEAVING_CLASS = 'document-leaving';
const ARRIVING_CLASS = 'document-arriving';

/** The document an address shows: `/edit/{id}` (local) or `/notes/{id}` (cloud). */
export function documentOfPath(pathname: string): { scope: TransitionScope; id: string } | null {
	const segments = pathname.split('/').filter((segment) => segment !== '');
	if (segments.length !== 2) return null;
	const scope = segments[0] === 'edit' ? 'local' : segments[0] === 'notes' ? 'cloud' : null;
	if (!scope) return null;
	try {
		return { scope, id: decodeURIComponent(segments[1] ?? '') };
	} catch {
		return null;
	}
}

const resolvedHandle = (): LeaveHandle => ({ ready: Promise.resolve(), cancel: () => {} });

interface PendingLeave {
	target: string;
	ready: Promise<void>;
	release: () => void;
	shares: number;
	timer: ReturnType<typeof setTimeout>;
}

let armedArrival: { scope: TransitionScope; id: string } | null = null;
// Each mark is its own token, so releasing a mark that an arrival already
// consumed cannot take away someone else's.
const skipMarks = new Map<string, Set<symbol>>();
const controllers = new Map<TransitionScope, Controller>();

class Controller {
	private shownId: string | null;
	private mode: 'idle' | 'leaving' | 'arriving' = 'idle';
	private leave: PendingLeave | null = null;
	private observer: MutationObserver | null = null;
	private arrivalTimer: ReturnType<typeof setTimeout> | null = null;
	private readonly classTimers = new Set<ReturnType<typeof setTimeout>>();
	private readonly savedInert = new Map<Element, boolean>();
	private arrived = new WeakSet<Element>();

	constructor(
		private readonly container: HTMLElement,
		readonly scope: TransitionScope,
		id: string | null
	) {
		this.shownId = id;
		// Coming from the other half of the app, the new page's first document fades in.
		if (id !== null && armedArrival?.scope === scope && armedArrival.id === id) {
			armedArrival = null;
			this.arrive();
		}
	}

	beginLeave(target: string): LeaveHandle {
		if (this.shownId === null || target === this.shownId) return resolvedHandle();
		const pending = this.leave;
		if (pending && pending.target === target) {
			pending.shares++;
			return this.handleFor(pending);
		}
		this.reset();
		let release!: () => void;
		const ready = new Promise<void>((resolve) => (release = resolve));
		const leave: PendingLeave = { target, ready, release, shares: 1, timer: setTimeout(() => release(), LEAVE_MS) };
		this.leave = leave;
		this.mode = 'leaving';
		this.applyMode();
		this.observe();
		return this.handleFor(leave);
	}

	private handleFor(leave: PendingLeave): LeaveHandle {
		let cancelled = false;
		return {
			ready: leave.ready,
			cancel: () => {
				if (cancelled || this.leave !== leave) return;
				cancelled = true;
				if (--leave.shares === 0) this.reset();
			}
		};
	}

	update(id: string | null): void {
		let skip = false;
		if (this.scope === 'local' && id !== null && skipMarks.has(id)) {
			dropSkipMark(id);
			skip = true;
		}
		const armed = id !== null && armedArrival?.scope === this.scope && armedArrival.id === id;
		if (armed) armedArrival = null;
		const changed = (id !== null && id !== this.shownId) || armed;
		if (!changed) {
			if (id === null) {
				this.reset();
				this.shownId = null;
			}
			return;
		}
		this.reset();
		this.shownId = id;
		if (!skip) this.arrive();
	}

	endArrival(id: string): void {
		if (this.mode !== 'arriving' || this.shownId !== id) return;
		this.stopObserving();
		this.clearArrivalTimer();
		this.mode = 'idle';
	}

	reset(): void {
		if (this.leave) {
			clearTimeout(this.leave.timer);
			this.leave.release();
			this.leave = null;
		}
		this.clearArrivalTimer();
		for (const timer of this.classTimers) clearTimeout(timer);
		this.classTimers.clear();
		this.stopObserving();
		for (const element of this.container.querySelectorAll(`.${LEAVING_CLASS}, .${ARRIVING_CLASS}`)) {
			element.classList.remove(LEAVING_CLASS, ARRIVING_CLASS);
		}
		for (const [element, wasInert] of this.savedInert) {
			if (!wasInert) element.removeAttribute('inert');
		}
		this.savedInert.clear();
		this.arrived = new WeakSet();
		this.mode = 'idle';
	}

	destroy(): void {
		this.reset();
		if (controllers.get(this.scope) === this) controllers.delete(this.scope);
	}

	private arrive(): void {
		this.mode = 'arriving';
		this.applyMode();
		this.observe();
		this.arrivalTimer = setTimeout(() => {
			this.arrivalTimer = null;
			this.stopObserving();
			this.mode = 'idle';
		}, ARRIVAL_WINDOW_MS);
	}

	private fadingElements(root: ParentNode & Node): Element[] {
		const found = [...root.querySelectorAll(FADING)];
		if (root instanceof Element && root.matches(FADING)) found.unshift(root);
		return found;
	}

	private applyMode(root: ParentNode & Node = this.container): void {
		for (const element of this.fadingElements(root)) {
			if (this.mode === 'leaving') {
				if (!this.savedInert.has(element)) this.savedInert.set(element, element.hasAttribute('inert'));
				element.setAttribute('inert', '');
				element.classList.add(LEAVING_CLASS);
			} else if (this.mode === 'arriving' && !this.arrived.has(element)) {
				this.arrived.add(element);
				element.classList.add(ARRIVING_CLASS);
				const timer = setTimeout(() => {
					this.classTimers.delete(timer);
					element.classList.remove(ARRIVING_CLASS);
				}, ARRIVE_MS);
				this.classTimers.add(timer);
			}
		}
	}

	private observe(): void {
		if (this.observer || typeof MutationObserver === 'undefined') return;
		this.observer = new MutationObserver((records) => {
			for (const record of records) {
				for (const node of record.addedNodes) {
					if (node instanceof Element) this.applyMode(node);
				}
			}
		});
		this.observer.observe(this.container, { childList: true, subtree: true });
	}

	private stopObserving(): void {
		this.observer?.disconnect();
		this.observer = null;
	}

	private clearArrivalTimer(): void {
		if (this.arrivalTimer !== null) clearTimeout(this.arrivalTimer);
		this.arrivalTimer = null;
	}
}

function dropSkipMark(id: string, token?: symbol): void {
	const marks = skipMarks.get(id);
	if (!marks) return;
	marks.delete(token ?? marks.values().next().value!);
	if (marks.size === 0) skipMarks.delete(id);
}

/**
 * Fades the documents inside `container` as the shown document changes.
 * One controller per scope: a newer one replaces the registration.
 */
export function documentTransition(
	container: HTMLElement,
	identity: DocumentIdentity
): { update(identity: DocumentIdentity): void; destroy(): void } {
	let controller = new Controller(container, identity.scope, identity.id);
	controllers.set(identity.scope, controller);
	return {
		update(next) {
			if (next.scope !== controller.scope) {
				controller.destroy();
				controller = new Controller(container, next.scope, next.id);
				controllers.set(next.scope, controller);
				return;
			}
			controller.update(next.id);
		},
		destroy: () => controller.destroy()
	};
}

/** Starts fading out the shown document before `targetId` replaces it. */
export function beginDocumentLeave(scope: TransitionScope, targetId: string): LeaveHandle {
	return controllers.get(scope)?.beginLeave(targetId) ?? resolvedHandle();
}

export function cancelDocumentTransition(scope: TransitionScope): void {
	controllers.get(scope)?.reset();
}

/** Ends an arrival fade early, e.g. on a switch between reading and editing the same document. */
export function endDocumentArrival(scope: TransitionScope, id: string): void {
	controllers.get(scope)?.endArrival(id);
}

/** The next arrival of this local document does not fade; the returned function drops the mark. */
export function skipNextArrivalAnimation(id: string): () => void {
	const token = Symbol(id);
	const marks = skipMarks.get(id) ?? new Set<symbol>();
	marks.add(token);
	skipMarks.set(id, marks);
	return () => dropSkipMark(id, token);
}

/**
 * Called for every navigation: a move between a local and a cloud document
 * arms the arrival fade for the page that will show the target.
 */
export function handNavigationToTransitions(from: string | null, to: string | null): void {
	const source = from === null ? null : documentOfPath(from);
	const target = to === null ? null : documentOfPath(to);
	armedArrival = source && target && source.scope !== target.scope ? target : null;
}
