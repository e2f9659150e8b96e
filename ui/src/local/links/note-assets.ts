/**
 * Images that belong to a note live beside it, in a folder named after the
 * note with ".assets" (notes/plan.md → notes/plan.assets/), under a fresh
 * name, and the note links to them with a path relative to itself.
 */
import { invokeCommand, errorMessage, type CommandResult } from '../../desktop/bridge';
import { ASSET_EXTENSIONS } from '../rules/scan-filter';

export type ImageSource = { kind: 'bytes'; bytes: Uint8Array; extension: string } | { kind: 'path'; path: string };
export type SaveImageResult = { ok: true; relativeSrc: string } | { ok: false; reason: 'no-path' | 'invalid-extension' | 'error' };

/** The host calls storing needs; tests hand in a fake. */
export interface NoteAssetsHost {
	createDirAll(path: string, root: string): Promise<CommandResult<null>>;
	writeBinaryFile(path: string, bytes: Uint8Array, root: string): Promise<CommandResult<null>>;
	copyFile(src: string, dest: string, root: string): Promise<CommandResult<null>>;
	/** The new file is the page's own write: its watcher echo is not another program's change. */
	recordOwnWrite(path: string): void;
	randomId(): string;
}

export const hostNoteAssets: Omit<NoteAssetsHost, 'recordOwnWrite'> = {
	createDirAll: (path, root) => invokeCommand<null>('fs_create_dir_all', { path, root }),
	writeBinaryFile: (path, bytes, root) => invokeCommand<null>('fs_write_binary_file', { path, bytes: Array.from(bytes), root }),
	copyFile: (src, dest, root) => invokeCommand<null>('fs_copy_file', { src, dest, root }),
	randomId: () => crypto.randomUUID()
};

/** The note's assets folder and its name: <dir>/<base>.assets. */
export function noteAssetsDir(notePath: string): { dir: string; assetsDir: string; assetsName: string } | null {
	const slash = notePath.lastIndexOf('/');
	if (slash < 0) return null;
	const dir = notePath.slice(0, slash) || '/';
	const name = notePath.slice(slash + 1);
	const dot = name.lastIndexOf('.');
	const base = dot > 0 ? name.slice(0, dot) : name;
	const assetsName = `${base}.assets`;
	return { dir, assetsDir: `${dir === '/' ? '' : dir}/${assetsName}`, assetsName };
}

function extensionOf(path: string): string {
	const name = path.slice(path.lastIndexOf('/') + 1);
	const dot = name.lastIndexOf('.');
	return dot > 0 ? name.slice(dot + 1) : '';
}

/** Stores an image for the note at `notePath` and answers the link to it, relative to the note. */
export async function saveLocalImage(notePath: string | null, source: ImageSource, host: NoteAssetsHost): Promise<SaveImageResult> {
	const place = notePath ? noteAssetsDir(notePath) : null;
	if (!place) return { ok: false, reason: 'no-path' };
	const extension = (source.kind === 'bytes' ? source.extension : extensionOf(source.path)).toLowerCase();
	if (!ASSET_EXTENSIONS.includes(extension)) return { ok: false, reason: 'invalid-extension' };
	const fileName = `img-${host.randomId()}.${extension}`;
	const target = `${place.assetsDir}/${fileName}`;
	try {
		const made = await host.createDirAll(place.assetsDir, place.dir);
		if (!made.ok) throw new Error(errorMessage(made.error));
		host.recordOwnWrite(target);
		const written = source.kind === 'bytes' ? await host.writeBinaryFile(target, source.bytes, place.dir) : await host.copyFile(source.path, target, place.dir);
		if (!written.ok) throw new Error(errorMessage(written.error));
		return { ok: true, relativeSrc: `${place.assetsName}/${fileName}` };
	} catch (error) {
		console.error('[saveLocalImage] could not store the image:', error);
		return { ok: false, reason: 'error' };
	}
}

/** An image file's bytes through the host, at most `maxBytes`, inside one of `roots`. */
export async function readImageBytes(path: string, roots: readonly string[], maxBytes: number): Promise<Uint8Array> {
	const read = await invokeCommand<number[]>('fs_read_binary_file', { path, roots, maxBytes });
	if (!read.ok) throw new Error(errorMessage(read.error));
	return Uint8Array.from(read.value);
}
