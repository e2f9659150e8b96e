/**
 * The editor page's tools in one place, so the page itself only places
 * them: the find controller, the paste and image roads, the link opener,
 * the header's document actions and the page-level shortcuts.
 */
import type { Editor } from '@tiptap/core';
import { captureRenavigation, renavigateOrOpen, showImageInViewer } from '../tabs';
import type { EditorMarkdownContext } from '../../markdown';
import type { FileRecord } from '../../local/types';
import { fileSystemBackend } from '../../local/backend/file-system-backend';
import { localFilesStore } from '../../local/store/local-files-store';
import type { ImageSource, SaveImageResult } from '../../local/links/note-assets';
import { imageRouteHref } from '../../local/links/note-images';
import { openExternalLink } from '../../shell/links';
import { isDesktop } from '../../desktop/bridge';
import { saveExportFile } from '../../export/save-export';
import { createNoteSearchController, type NoteSearchController } from '../find/note-search';
import { clearSidebarQuery } from '../find/sidebar-query';
import { createPastePlugin, pastePluginKey } from '../paste/paste-plugin';
import { applyInsertImage, chooseImagePath } from '../paste/insert-image';
import { handleDocumentLinkClick, type LinkOpenPorts } from '../links/link-open';
import { pageDownload, systemClipboard, type DocumentActionPorts } from '../header/document-actions';
import type { NoticePort } from './local-store-port';
import { pinScroll } from './scroll-anchors';
import { revealElement } from '../extensions/block-window';

export interface EditorUiDeps {
	fileId: string;
	file(): FileRecord | null;
	notices: NoticePort;
	getEditor(): Editor | null;
	isReading(): boolean;
	getReadingBody(): HTMLElement | null;
	getScrollContainer(): HTMLElement | null;
	flushReading(): void;
	getContext(): EditorMarkdownContext;
	setContext(context: EditorMarkdownContext): void;
	/** Pushes the editor's pending edits into the store; false when they cannot be converted. */
	flushEditor(force: boolean): boolean;
	/** The note's Markdown as it stands, unsaved edits included; null when it cannot be converted. */
	currentMarkdown(): string | null;
	/** The editing HTML (the parsed note while reading). */
	editingHtml(): string;
	confirm(title: string, message: string): Promise<boolean>;
	/** Height hidden at the top of the scroll container (the sticky toolbar). */
	coveredTop(): number;
	/** A dropped Markdown file's text becomes the (empty) note's text. */
	importMarkdown(text: string): void;
}

export interface EditorUi {
	search: NoteSearchController;
	documentPorts: DocumentActionPorts;
	linkPorts: LinkOpenPorts;
	attach(editor: Editor): void;
	insertImage(): Promise<boolean>;
	/** A click inside the note; true when it was a link this page took. */
	handleLinkClick(target: Element | null): boolean;
	storeImage(source: ImageSource): Promise<SaveImageResult>;
	/** The other notes of this note's tracked folder, for the link dialog; null outside one. */
	folderFiles(): FileRecord[] | null;
	renameFile(name: string): Promise<boolean>;
	/** Scrolls to the heading a wikilink from another note asked for, once the note has drawn. */
	followPendingAnchor(): void;
	dispose(): void;
}

/** Where the next opened note should scroll to (a wikilink's heading), by file id. */
export const pendingAnchors = new Map<string, string>();

export function createEditorUi(deps: EditorUiDeps): EditorUi {
	const search = createNoteSearchController({
		getEditor: deps.getEditor,
		isReading: deps.isReading,
		getReadingBody: deps.getReadingBody,
		getScrollContainer: deps.getScrollContainer,
		flushReading: deps.flushReading,
		coveredTop: deps.coveredTop,
		focusEditor: () => {
			const editor = deps.getEditor();
			if (editor && !editor.isDestroyed && !deps.isReading()) editor.commands.focus(undefined, { scrollIntoView: false });
		},
		clearSidebarSearch: clearSidebarQuery
	});

	async function storeImage(source: ImageSource): Promise<SaveImageResult> {
		const path = deps.file()?.absolutePath ?? null;
		if (!path) return { ok: false, reason: 'no-path' };
		const result = (await fileSystemBackend.saveLocalImage?.(path, source)) as SaveImageResult | undefined;
		return result ?? { ok: false, reason: 'error' };
	}

	const linkPorts: LinkOpenPorts = {
		currentFile: deps.file,
		files: () => localFilesStore.getState().files,
		openFile: (id, anchor) => {
			// A link to the note already on its way (or just shown) runs that navigation again, in the
			// tab it chose, rather than starting a second one into the current tab.
			const captured = captureRenavigation();
			const aim = () => (anchor ? pendingAnchors.set(id, anchor) : pendingAnchors.delete(id));
			void (async () => {
				// Through the tabs: the leave gate first, the address replaced, the tab's history told.
				if (!(await renavigateOrOpen(captured, id, { onNavigate: aim }))) {
					pendingAnchors.delete(id);
					return;
				}
				await localFilesStore.markManuallyOpened(id);
			})();
		},
		openImage: (folderId, relativePath) => void showImageInViewer(imageRouteHref(folderId, relativePath).replace(/^\/edit\?/, '')),
		openPath: async (path) => (await import('../../shell/desktop-boot')).openPathInEditor(path),
		scrollToId: (id) => {
			const container = deps.getScrollContainer();
			const found = container ? [...container.querySelectorAll('[id]')].find((el) => el.id === id && (revealElement(el), el.getClientRects().length)) : undefined;
			if (!found) return false;
			found.scrollIntoView({ block: 'start' });
			return true;
		},
		openExternal: (href) => void openExternalLink(href),
		error: (message) => deps.notices.error(message),
		confirm: deps.confirm
	};

	const documentPorts: DocumentActionPorts = {
		markdown: deps.currentMarkdown,
		editingHtml: deps.editingHtml,
		flush: () => deps.flushEditor(true),
		absolutePath: () => deps.file()?.absolutePath ?? null,
		title: () => (deps.file()?.name ?? '').replace(/\.(md|markdown)$/i, ''),
		notices: deps.notices,
		clipboard: systemClipboard,
		// The window refuses blob navigations, so the desktop saves through the chooser like the exports.
		saveFile: (file) => (isDesktop() ? saveExportFile(file) : Promise.resolve(pageDownload(file.bytes, file.filename, file.mime)))
	};

	return {
		search,
		documentPorts,
		linkPorts,
		storeImage,
		attach(editor) {
			if (pastePluginKey.get(editor.state)) return;
			editor.registerPlugin(
				createPastePlugin({
					editor: () => (deps.getEditor() === editor && !editor.isDestroyed ? editor : null),
					canStoreImages: () => !!deps.file()?.absolutePath,
					storeImage: (bytes, extension) => storeImage({ kind: 'bytes', bytes, extension }),
					flush: () => deps.flushEditor(true),
					getContext: deps.getContext,
					setContext: deps.setContext,
					notices: deps.notices,
					importMarkdown: deps.importMarkdown
				})
			);
		},
		insertImage: () =>
			applyInsertImage({
				editor: () => (deps.isReading() ? null : deps.getEditor()),
				notePath: () => deps.file()?.absolutePath ?? null,
				choosePath: chooseImagePath,
				readBytes: async (path, roots, maxBytes) => {
					const read = fileSystemBackend.readImageBytes;
					if (!read) throw new Error('image reading is not available here');
					return read(path, roots, maxBytes);
				},
				store: storeImage,
				notices: deps.notices
			}),
		handleLinkClick: (target) => handleDocumentLinkClick(target, linkPorts),
		folderFiles() {
			const current = deps.file();
			if (!current || current.folderId === null) return null;
			return localFilesStore.getState().files.filter((f) => f.folderId === current.folderId && f.id !== current.id && f.status !== 'missing');
		},
		async renameFile(name) {
			const current = deps.file();
			if (!current) return false;
			// Pending edits reach the disk under the old name first: the rename moves the saved file.
			if (!deps.flushEditor(true) || !(await localFilesStore.flushSave({ explicit: true }))) {
				deps.notices.error('Could not rename the file: its changes are not saved yet');
				return false;
			}
			const result = await fileSystemBackend.renameFile(current.id, name);
			if (!result.ok) {
				deps.notices.error(result.reason === 'exists' ? 'A file with that name already exists' : 'Could not rename the file');
				return false;
			}
			if (current.folderId !== null) await localFilesStore.refreshFolder(current.folderId, { silent: true });
			return true;
		},
		followPendingAnchor() {
			const anchor = pendingAnchors.get(deps.fileId);
			if (!anchor) return;
			// Opening a note may mount its page more than once in quick succession; each mount follows the anchor.
			setTimeout(() => pendingAnchors.get(deps.fileId) === anchor && pendingAnchors.delete(deps.fileId), 2000);
			let tries = 0;
			const attempt = () => {
				deps.flushReading();
				if (!linkPorts.scrollToId(anchor)) {
					if (++tries < 20) setTimeout(attempt, 100);
					return;
				}
				// The note may still be drawing (a long note fills in, images load): keep the heading in place meanwhile.
				const container = deps.getScrollContainer();
				if (container) pinScroll(container, () => void linkPorts.scrollToId(anchor));
			};
			setTimeout(attempt, 0);
		},
		dispose() {
			search.dispose();
		}
	};
}
