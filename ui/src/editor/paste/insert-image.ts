/** The toolbar's "Insert image" for a local note: the native chooser, then the same road as a pasted image. */
import type { Editor } from '@tiptap/core';
import { openDialog } from '../../desktop/bridge';
import { ASSET_EXTENSIONS } from '../../local/rules/scan-filter';
import type { NoticePort } from '../page/local-store-port';
import type { ImageSource, SaveImageResult } from '../../local/links/note-assets';
import { insertImageNode } from './paste-plugin';
import { optimizeImage, type ImageCodec } from './optimize-image';

export const MAX_CHOSEN_IMAGE_BYTES = 64 * 1024 * 1024;

export interface InsertImagePorts {
	editor(): Editor | null;
	notePath(): string | null;
	choosePath(): Promise<string | null>;
	readBytes(path: string, roots: readonly string[], maxBytes: number): Promise<Uint8Array>;
	store(source: ImageSource): Promise<SaveImageResult>;
	notices: NoticePort;
	codec?: ImageCodec;
}

export const chooseImagePath = async (): Promise<string | null> => {
	const chosen = await openDialog({ multiple: false, directory: false, filters: [{ name: 'Images', extensions: [...ASSET_EXTENSIONS] }] });
	if (!chosen.ok) throw new Error(String(chosen.error));
	return Array.isArray(chosen.value) ? (chosen.value[0] ?? null) : chosen.value;
};

const MIME: Record<string, string> = { png: 'image/png', jpg: 'image/jpeg', jpeg: 'image/jpeg', gif: 'image/gif', webp: 'image/webp', bmp: 'image/bmp', avif: 'image/avif', svg: 'image/svg+xml', ico: 'image/x-icon' };

/**
 * A large photo is shrunk like a pasted one; an image the shrinking leaves
 * as it is gets copied byte for byte.
 */
export async function applyInsertImage(ports: InsertImagePorts): Promise<boolean> {
	const editor = ports.editor();
	if (!editor) return false;
	try {
		const path = await ports.choosePath();
		if (!path || ports.editor() !== editor || editor.isDestroyed) return false;
		const extension = (path.split('.').pop() ?? '').toLowerCase();
		const dir = path.slice(0, path.lastIndexOf('/')) || '/';
		const bytes = await ports.readBytes(path, [dir], MAX_CHOSEN_IMAGE_BYTES);
		const optimized = await optimizeImage(bytes, MIME[extension] ?? 'application/octet-stream', extension, ports.codec);
		if (ports.editor() !== editor || editor.isDestroyed) return false;
		const saved = await ports.store(
			optimized.verdict === 'passthrough' ? { kind: 'path', path } : { kind: 'bytes', bytes: optimized.bytes, extension: optimized.extension }
		);
		if (ports.editor() !== editor || editor.isDestroyed) return false;
		if (!saved.ok) {
			ports.notices.error('Could not insert image');
			return false;
		}
		return insertImageNode(editor, saved.relativeSrc, editor.state.selection.from);
	} catch (error) {
		console.error('[PromptEditor] applyInsertImage failed:', error);
		ports.notices.error('Could not insert image');
		return false;
	}
}
