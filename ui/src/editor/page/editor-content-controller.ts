/**
 * Moves text between the editing surface and the local files store. The
 * editor holds a rich document, the file holds Markdown; this controller
 * decides when the document is turned back into Markdown, keeps a conversion
 * that only re-spells the file from counting as a change, protects text that
 * cannot be converted, and never lets one file's edits land in another.
 *
 * Local files are not converted per keystroke: an edit only marks the buffer
 * pending, and the store asks for the conversion when its autosave runs.
 */
import type { EditorHtmlResult, EditorMarkdownContext } from '../../markdown';
import type { EditorHandOver, LocalStorePort, NoticePort } from './local-store-port';

export type RefusalSurface = 'incoming-file' | 'live-buffer' | 'lazy-spelling';

export interface ConversionRefusal {
	surface: RefusalSurface;
	blocksVisibleDocumentEditing: boolean;
}

/** What the controller needs of an editor instance. */
export interface ContentEditor {
	getHTML(): string;
	/**
	 * The HTML of the document as it is now, computed only when the returned
	 * function is called (a document snapshot is free; its HTML is not).
	 */
	snapshotHTML?(): () => string;
	/**
	 * Whether the document as it is now is the one the editor was loaded with,
	 * answered only when the returned function is called.
	 */
	snapshotIsLoaded?(): () => boolean;
	readonly isDestroyed: boolean;
}

export interface EditorTransactionLike {
	docChanged: boolean;
	getMeta(key: string): unknown;
}

export interface EditorUpdate {
	editor: ContentEditor;
	transaction?: EditorTransactionLike;
	userEdit?: boolean;
	skipFormatOnlyCheck?: boolean;
	flushingBuffer?: boolean;
}

export interface ContentControllerHooks {
	store: LocalStorePort;
	notices: NoticePort;
	getEditor(): ContentEditor | null;
	getContext(): EditorMarkdownContext;
	setContext(context: EditorMarkdownContext): void;
	getContent(): string;
	setContent(text: string): void;
	/**
	 * The editing HTML of what is shown now, built only if read: for a long note
	 * building it costs many times the save that hands it over.
	 */
	setHtml(html: () => string): void;
	parse(text: string): EditorHtmlResult;
	/** Editing HTML back to Markdown; throws when the conversion would lose content. */
	convertHtml(html: string, context: EditorMarkdownContext): string;
	/** The text the editor's document was loaded from, when `context` is the one it was bound with; else null. */
	loadedText?(context: EditorMarkdownContext): string | null;
	/** Called before the editor's document is converted: the whole note must be in the page's hands by then. */
	beforeConversion?(): void;
	/** The live document to Markdown (block by block where it can); throws like `convertHtml`. */
	serialize(editor: ContentEditor, context: EditorMarkdownContext): string;
	/** Replaces the editor's document without it counting as an edit; false when it failed. */
	swapEditorContent(editor: ContentEditor, html: string): boolean;
	cloneContext(context: EditorMarkdownContext): EditorMarkdownContext;
	isReadingMode(): boolean;
	isVersionViewed(): boolean;
	isAutosavePaused(): boolean;
	onConversionRefusalChange?(refusal: ConversionRefusal | null): void;
	reportConversionError?(surface: RefusalSurface, htmlBytes: number, error: unknown): void;
}

export interface EditorContentController {
	handleEditorUpdate(update: EditorUpdate): void;
	flushEditorBuffer(force?: boolean): boolean;
	discardPendingEditorBuffer(): void;
	syncLocalStoreContent(text: string): void;
	/** Parses a text taken in for reading only; call before creating an editor for it. */
	ensureParsed(): void;
	/** The text taken in for reading that `ensureParsed` would parse, or null when there is none. */
	unparsedText(): string | null;
	captureFirstMountSettleSpelling(editor: ContentEditor): void;
	getRefusal(): ConversionRefusal | null;
	hasPendingBuffer(): boolean;
	/** Takes the store's editor buffer protocol back after another page had it (a tab shown again). */
	activate(): void;
	/** Unregisters from the store and drops timers. */
	dispose(): void;
}

export const REFUSAL_TOAST_TAG = 'serializer-refusal';

/** What a benchmark may set to see when each conversion of the editor's document ran (it finds the frame a save's conversion lay in). */
type ConversionProbe = (started: number, ended: number) => void;
export const INCOMING_REFUSAL_MESSAGE = 'This file cannot be edited because its content cannot be converted to Markdown.';
export const LIVE_REFUSAL_MESSAGE =
	'This note could not be converted for saving. Your text is still here; select the text and copy it before closing.';
export const OPEN_REFUSAL_MESSAGE = 'This file could not be opened because its content cannot be converted to Markdown.';
export const EXTERNAL_WHILE_REFUSED_MESSAGE =
	'This file changed externally, but your unsaved text is still open. Select the text and copy it before reloading.';

interface PendingBuffer {
	editor: ContentEditor;
	fileId: string | null;
	context: EditorMarkdownContext;
	userEdit: boolean;
	skipFormatOnlyCheck: boolean;
}

interface Baseline {
	/** Compared for programmatic changes, which may only re-spell; worked out when first compared (a second on a long note). */
	normalized?: string;
	/** Compared for the user's own edits: an edit that only re-spells is still an edit. */
	raw: string;
	/** The text as given, which `normalized` is worked out from. */
	text: string;
}

interface FirstMount {
	/** The document as first mounted, turned into HTML only if a comparison ever needs it. */
	html: () => string;
	/** True when the document as first mounted is the one loaded, whose text needs no conversion. */
	isLoaded?: () => boolean;
	context: EditorMarkdownContext;
}

const lf = (text: string) => text.replace(/\r\n/g, '\n');

export function createEditorContentController(hooks: ContentControllerHooks): EditorContentController {
	const { store, notices } = hooks;
	let pending: PendingBuffer | null = null;
	/** Set while the store asks for the buffer: what it gets back instead of calls into it. */
	let handOver: EditorHandOver | null = null;
	let refusal: ConversionRefusal | null = null;
	let reportedRefusal: RefusalSurface | null = null;
	let baselines: Baseline[] | null = null;
	let firstMount: FirstMount | null = null;
	let syncedText: string | null = null;
	/** A file parsed for reading only: its baseline is made when an editor appears. */
	let deferredParse: EditorHtmlResult | null = null;
	/** A file taken in while no editor exists, not parsed yet. */
	let unparsedText: string | null = null;
	let swapping = false;
	let discarded = false;
	let disposed = false;

	function addBaseline(text: string): void {
		const entry: Baseline = { raw: lf(text), text };
		if (!baselines) baselines = [];
		if (!baselines.some((b) => b.raw === entry.raw)) baselines.push(entry);
	}

	function absorbs(text: string, userEdit: boolean): boolean {
		if (!baselines) return false;
		if (userEdit) {
			const raw = lf(text);
			return baselines.some((b) => b.raw === raw);
		}
		const normalized = store.normalizeContentForComparison(text);
		return baselines.some((b) => (b.normalized ??= store.normalizeContentForComparison(b.text)) === normalized);
	}

	/** The persistent refusal notice, taken down once the text can be saved again. */
	let refusalToast: string | null = null;

	function showRefusalToast(message: string): void {
		refusalToast = notices.error(message, 0, REFUSAL_TOAST_TAG);
	}

	function setRefusal(next: ConversionRefusal | null): void {
		const cleared = refusal !== null && next === null;
		refusal = next;
		if (!next) reportedRefusal = null;
		if (cleared && refusalToast !== null) {
			notices.dismiss?.(refusalToast);
			refusalToast = null;
		}
		hooks.onConversionRefusalChange?.(next);
	}

	function raise(surface: RefusalSurface, error: unknown, htmlBytes: number, toast = true): void {
		// An editing block is only replaced by a refusal of the incoming file.
		if (refusal?.blocksVisibleDocumentEditing && refusal.surface !== surface && surface !== 'incoming-file') return;
		const repeated = reportedRefusal === surface;
		setRefusal({ surface, blocksVisibleDocumentEditing: surface === 'incoming-file' });
		if (repeated) return;
		reportedRefusal = surface;
		hooks.reportConversionError?.(surface, htmlBytes, error);
		if (toast) showRefusalToast(surface === 'incoming-file' ? INCOMING_REFUSAL_MESSAGE : LIVE_REFUSAL_MESSAGE);
	}

	function showRefusalAgain(): void {
		if (!refusal) return;
		showRefusalToast(refusal.surface === 'incoming-file' ? INCOMING_REFUSAL_MESSAGE : LIVE_REFUSAL_MESSAGE);
	}

	function savingAllowed(): boolean {
		return !hooks.isAutosavePaused() && !hooks.isVersionViewed() && !hooks.isReadingMode() && !swapping;
	}

	function bytes(text: string): number {
		return new TextEncoder().encode(text).length;
	}

	/** The first editor over a file opened for reading: the converter's spelling of the file becomes the baseline. */
	function settleDeferredParse(): void {
		const parsed = deferredParse;
		if (!parsed) return;
		deferredParse = null;
		try {
			addBaseline(hooks.convertHtml(parsed.html, parsed.context));
		} catch (error) {
			raise('incoming-file', error, bytes(parsed.html));
		}
	}

	/** The deferred re-spelling of the document as first mounted, computed at most once. */
	function takeFirstMountSpelling(userEdit: boolean): 'added' | 'none' | 'refused' {
		const captured = firstMount;
		if (!captured) return 'none';
		firstMount = null;
		try {
			const loaded = captured.isLoaded?.() ? (hooks.loadedText?.(captured.context) ?? null) : null;
			addBaseline(loaded ?? hooks.convertHtml(captured.html(), captured.context));
			return 'added';
		} catch (error) {
			// The user is already typing into a local file: their edit decides, not the old spelling.
			if (userEdit) return 'none';
			raise('lazy-spelling', error, bytes(captured.html()));
			return 'refused';
		}
	}

	function finishPending(clean: boolean): void {
		pending = null;
		if (handOver !== null) handOver.finish = { clean };
		else store.finishEditorBufferFlush(clean);
	}

	/** Conversion and hand-over to the store; the steps after a buffer is known to need converting. */
	function convertAndApply(update: EditorUpdate, userEdit: boolean, skipFormatOnlyCheck: boolean): void {
		const { editor } = update;
		const flushing = update.flushingBuffer === true;
		hooks.beforeConversion?.();
		// The file's own spelling is only needed once something is converted: a large
		// note then pays for it at its first save, not when editing starts.
		settleDeferredParse();
		const context = hooks.getContext();
		let markdown: string;
		try {
			const started = performance.now();
			markdown = hooks.serialize(editor, context);
			(globalThis as { __plConversionProbe?: ConversionProbe }).__plConversionProbe?.(started, performance.now());
		} catch (error) {
			raise('live-buffer', error, bytes(editor.getHTML()));
			return;
		}
		if (refusal?.surface === 'live-buffer') {
			// The user repaired the text. It differs from the file (the refused edit
			// was never saved), so it must not be absorbed as a mere re-spelling:
			// drop the baselines and let it be saved.
			setRefusal(null);
			baselines = null;
			firstMount = null;
		}
		if (!savingAllowed() && !flushing) return;

		if (baselines) {
			let absorbed = absorbs(markdown, userEdit);
			if (!absorbed) {
				const spelling = takeFirstMountSpelling(userEdit);
				if (spelling === 'added') absorbed = absorbs(markdown, userEdit);
			}
			if (refusal) {
				if (userEdit) baselines = null;
				else addBaseline(markdown);
				return;
			}
			if (absorbed) {
				hooks.setContent(markdown);
				hooks.setHtml(() => editor.getHTML());
				if (pending) finishPending(true);
				return;
			}
			baselines = null;
			firstMount = null;
		}

		if (markdown === hooks.getContent() && !pending) {
			hooks.setHtml(() => editor.getHTML());
			return;
		}
		hooks.setContent(markdown);
		hooks.setHtml(() => editor.getHTML());
		if (store.getState().currentFileId !== null) {
			// A user edit is saved even when it only differs in blank lines or breaks
			// (splitting a paragraph at its wrap, a hard break, an empty paragraph):
			// the format-only test exists for programmatic re-spellings, which the
			// baselines above have already absorbed.
			const options = { userEdit, skipFormatOnlyCheck: skipFormatOnlyCheck || userEdit, fromEditorFlush: flushing };
			if (handOver !== null) handOver.text = { markdown, options };
			else store.updateContent(markdown, options);
		}
		if (pending) finishPending(false);
	}

	function handleEditorUpdate(update: EditorUpdate): void {
		if (disposed) return;
		const transaction = update.transaction;
		const docChanged = transaction?.docChanged === true;
		if (docChanged || update.userEdit) discarded = false;
		const allowed = savingAllowed();
		if (!allowed && !refusal && !update.flushingBuffer) return;

		const userEdit =
			update.userEdit === true ||
			(pending?.userEdit ?? false) ||
			(docChanged && transaction?.getMeta('addToHistory') !== false);
		const skipFormatOnlyCheck = update.skipFormatOnlyCheck === true || (pending?.skipFormatOnlyCheck ?? false);

		if (!update.flushingBuffer && !refusal) {
			pending = {
				editor: update.editor,
				fileId: store.getState().currentFileId,
				context: hooks.getContext(),
				userEdit,
				skipFormatOnlyCheck
			};
			if ((baselines || deferredParse) && !userEdit) {
				// A programmatic change right after loading: settle it now so it can be absorbed.
				queueMicrotask(() => {
					if (!disposed && pending) flushEditorBuffer(false);
				});
			} else {
				store.markEditorBufferPending();
			}
			return;
		}
		convertAndApply(update, userEdit, skipFormatOnlyCheck);
	}

	function flushEditorBuffer(force = false): boolean {
		if (disposed) return !pending;
		const buffer = pending;
		if (buffer && buffer.editor.isDestroyed) {
			finishPending(false);
			setRefusal(null);
			return true;
		}
		if (!buffer) {
			if (refusal?.surface === 'live-buffer' && !discarded) {
				if (force) showRefusalAgain();
				return false;
			}
			return true;
		}
		// Never convert one file's edits into another file, or with another file's context.
		if (buffer.fileId !== store.getState().currentFileId || buffer.context !== hooks.getContext()) return false;
		convertAndApply(
			{ editor: buffer.editor, flushingBuffer: true },
			buffer.userEdit,
			buffer.skipFormatOnlyCheck
		);
		if (pending && force) showRefusalAgain();
		return pending === null;
	}

	function discardPendingEditorBuffer(): void {
		pending = null;
		discarded = true;
		setRefusal(null);
		syncedText = null;
	}

	function syncLocalStoreContent(text: string): void {
		if (disposed || text === syncedText) return;
		if (syncedText !== null && text === hooks.getContent()) {
			// The store took the editor's own text; the editor already shows it.
			syncedText = text;
			return;
		}
		if (refusal) {
			notices.error(EXTERNAL_WHILE_REFUSED_MESSAGE, 0, REFUSAL_TOAST_TAG);
			return;
		}
		const editor = hooks.getEditor();
		const live = editor && !editor.isDestroyed ? editor : null;
		if (!live) {
			// Reading without an editor: the reading view renders the text itself, a
			// part at a time; the whole-note parse waits until an editor is wanted.
			hooks.setContent(text);
			syncedText = text;
			baselines = null;
			firstMount = null;
			deferredParse = null;
			unparsedText = text;
			return;
		}
		unparsedText = null;
		const previousContext = hooks.getContext();
		const parsed = hooks.parse(text);
		let converted: string;
		try {
			converted = hooks.convertHtml(parsed.html, parsed.context);
		} catch (error) {
			hooks.setContext(previousContext);
			notices.error(OPEN_REFUSAL_MESSAGE, 0, REFUSAL_TOAST_TAG);
			raise('incoming-file', error, bytes(parsed.html), false);
			return;
		}
		hooks.setContext(parsed.context);
		swapping = true;
		let swapped: boolean;
		try {
			swapped = hooks.swapEditorContent(live, parsed.html);
		} finally {
			swapping = false;
		}
		if (!swapped) {
			hooks.setContext(previousContext);
			return;
		}
		pending = null;
		deferredParse = null;
		syncedText = text;
		baselines = null;
		addBaseline(converted);
		const mounted = live.getHTML();
		firstMount = { html: () => mounted, context: hooks.cloneContext(parsed.context) };
		let settled = converted;
		try {
			settled = hooks.serialize(live, parsed.context);
			addBaseline(settled);
		} catch {
			// The lazy check raises this refusal if the user ever needs it.
		}
		hooks.setContent(settled);
		hooks.setHtml(() => mounted);
	}

	function ensureParsed(): void {
		const text = unparsedText;
		if (disposed || text === null) return;
		unparsedText = null;
		const parsed = hooks.parse(text);
		hooks.setContext(parsed.context);
		hooks.setHtml(() => parsed.html);
		deferredParse = parsed;
	}

	function captureFirstMountSettleSpelling(editor: ContentEditor): void {
		if (disposed) return;
		const snapshot = editor.snapshotHTML?.() ?? (() => editor.getHTML());
		let html: string | null = editor.snapshotHTML ? null : editor.getHTML();
		const isLoaded = editor.snapshotIsLoaded?.();
		firstMount = { html: () => (html ??= snapshot()), ...(isLoaded ? { isLoaded } : {}), context: hooks.cloneContext(hooks.getContext()) };
	}

	/** The store asks for the buffer: it gets the text and the flush's end back in one answer. */
	function handOverBuffer(explicit: boolean): EditorHandOver {
		const answer: EditorHandOver = { ok: false };
		handOver = answer;
		try {
			answer.ok = flushEditorBuffer(explicit);
		} finally {
			handOver = null;
		}
		return answer;
	}

	const register = () =>
		store.registerEditorBufferFlusher(
			(explicit) => handOverBuffer(explicit),
			() => {
				pending = null;
				discarded = true;
				setRefusal(null);
				syncedText = null;
			}
		);
	let unregister = register();

	return {
		handleEditorUpdate,
		flushEditorBuffer,
		discardPendingEditorBuffer,
		syncLocalStoreContent,
		ensureParsed,
		unparsedText: () => (disposed ? null : unparsedText),
		captureFirstMountSettleSpelling,
		getRefusal: () => refusal,
		hasPendingBuffer: () => pending !== null,
		activate() {
			if (disposed) return;
			unregister();
			unregister = register();
		},
		dispose() {
			if (disposed) return;
			disposed = true;
			unregister();
		}
	};
}
