/**
 * Images of local notes. A note names an image by a relative (or absolute)
 * path; the host checks it lies inside the note's folders, grants it, and the
 * page shows it through the `asset` scheme with its version in the query, so
 * a rewritten file gets a new address. Remote images are never fetched: their
 * chips stay as the reader wrote them.
 */
import { invokeCommand, errorMessage } from '../desktop/bridge';
import { assetUrl, joinNativePath, nativeParent } from '../local/backend/path-forms';
import { mermaidLightboxStore } from './diagram-layout';
import { ensureReadingStyles } from './reading-styles';

/** Kept here for the editor's callers; the address form belongs with the path forms. */
export { assetUrl };

export interface LocalImageContext {
	mode: 'local';
	absolutePath: string | null;
	extraRoots?: readonly string[];
}

/** Cloud notes resolve through the cloud service; the reading view only carries their context through. */
export interface CloudImageContext {
	mode: 'cloud';
	noteId: string;
	resolve?: (src: string) => Promise<ImageResolution>;
}

export type ImageResolveContext = LocalImageContext | CloudImageContext;

export type ImageResolution = { ok: true; url: string } | { ok: false; reason: string };

export const REMOTE_REFUSAL = 'remote src is never auto-resolved (no-phone-home invariant)';

export interface ResolvedImageAsset {
	path: string;
	version: string;
}

export type ResolveCommand = (path: string, roots: string[]) => Promise<{ ok: true; value: ResolvedImageAsset } | { ok: false; error: unknown }>;

const hostResolve: ResolveCommand = (path, roots) => invokeCommand<ResolvedImageAsset>('fs_resolve_image_asset', { path, roots });

/** True for a reference that would leave the machine (a scheme other than a drive letter, or a network form). */
export function isRemoteImageSrc(src: string): boolean {
	const s = src.trim();
	if (/^[A-Za-z]:[\\/]/.test(s)) return false;
	return /^[A-Za-z][A-Za-z0-9+.-]*:/.test(s) || s.startsWith('//') || s.startsWith('\\\\') || s.startsWith('/??/');
}


function percentDecoded(text: string): string {
	try {
		return decodeURIComponent(text);
	} catch {
		return text;
	}
}

export async function resolveImageSrc(src: string, context: ImageResolveContext, command: ResolveCommand = hostResolve): Promise<ImageResolution> {
	const trimmed = src.trim();
	if (!trimmed) return { ok: false, reason: 'empty src' };
	if (isRemoteImageSrc(trimmed)) return { ok: false, reason: REMOTE_REFUSAL };
	if (context.mode === 'cloud') return context.resolve ? context.resolve(trimmed) : { ok: false, reason: 'cloud images are not available here' };
	if (!context.absolutePath) return { ok: false, reason: 'no local file context to resolve a relative image path against' };
	const dir = nativeParent(context.absolutePath);
	if (!dir) return { ok: false, reason: 'the open file has no directory context to resolve against' };
	const decoded = percentDecoded(trimmed);
	const absolute = /^(?:\/|[A-Za-z]:[\\/])/.test(decoded) ? decoded : joinNativePath(dir, decoded);
	const answer = await command(absolute, [dir, ...(context.extraRoots ?? [])]);
	if (!answer.ok) return { ok: false, reason: errorMessage(answer.error) };
	return { ok: true, url: assetUrl(answer.value.path, answer.value.version) };
}

/** The name an image is announced by: its alt text, else its file name, else "Image". */
export function imageName(alt: string, src: string): string {
	const trimmed = alt.trim();
	if (trimmed) return trimmed;
	const path = src.replace(/[?#].*$/, '');
	const last = path.split(/[/\\]/).filter(Boolean).at(-1) ?? '';
	return percentDecoded(last) || 'Image';
}

function contextKey(context: ImageResolveContext): string {
	return context.mode === 'local' ? JSON.stringify(['local', context.absolutePath, context.extraRoots ?? []]) : JSON.stringify(['cloud', context.noteId]);
}

const TOO_SMALL_FACTOR = 3;

function imageNode(doc: Document, chip: Element, url: string): { node: HTMLElement; img: HTMLImageElement } {
	const src = chip.getAttribute('data-src') ?? '';
	const alt = chip.getAttribute('data-alt') ?? '';
	const title = chip.getAttribute('data-title');
	const node = doc.createElement('span');
	node.className = 'markdown-image-node';
	// Kept so the image can be resolved again when its file changes on disk.
	node.setAttribute('data-src', src);
	const img = doc.createElement('img');
	img.src = url;
	img.alt = alt;
	if (title !== null) img.title = title;
	img.draggable = false;
	img.setAttribute('role', 'button');
	img.tabIndex = 0;
	img.setAttribute('aria-label', `Expand ${imageName(alt, src)}`);
	const open = () => mermaidLightboxStore.open(img, imageName(alt, src));
	img.addEventListener('click', open);
	img.addEventListener('keydown', (event) => {
		if (event.key === 'Enter' || event.key === ' ') {
			event.preventDefault();
			open();
		}
	});
	const row = doc.createElement('span');
	row.className = 'durable-block-actions';
	const button = doc.createElement('button');
	button.type = 'button';
	button.className = 'durable-block-action-btn durable-block-expand-btn';
	button.setAttribute('aria-label', `Expand ${imageName(alt, src)}`);
	button.textContent = '⤢';
	button.addEventListener('click', (event) => {
		event.preventDefault();
		event.stopPropagation();
		open();
	});
	row.append(button);
	node.append(img, row);
	const measure = () => {
		const r = row.getBoundingClientRect();
		const small = img.naturalWidth > 0 && img.clientWidth < TOO_SMALL_FACTOR * r.width && img.clientHeight < TOO_SMALL_FACTOR * r.height;
		row.toggleAttribute('data-image-too-small', small);
	};
	img.addEventListener('load', measure);
	if (typeof ResizeObserver !== 'undefined') new ResizeObserver(measure).observe(img);
	return { node, img };
}

/**
 * Resolves every local image chip of `root` once per context and swaps it
 * for the image. An image that then fails to load turns back into its chip.
 */
export async function resolveNoteImages(root: ParentNode, context: ImageResolveContext | null, command: ResolveCommand = hostResolve): Promise<void> {
	if (!context) return;
	ensureReadingStyles();
	const key = contextKey(context);
	const chips = [...root.querySelectorAll('span.markdown-image-chip[data-type="markdownImage"]')].filter(
		(chip) => !isRemoteImageSrc(chip.getAttribute('data-src') ?? '') && chip.getAttribute('data-pl-image-tried') !== key
	);
	await Promise.all(
		chips.map(async (chip) => {
			chip.setAttribute('data-pl-image-tried', key);
			const answer = await resolveImageSrc(chip.getAttribute('data-src') ?? '', context, command);
			if (!answer.ok || !chip.isConnected) return;
			const { node, img } = imageNode(chip.ownerDocument, chip, answer.url);
			img.addEventListener('error', () => {
				if (node.isConnected) node.replaceWith(chip);
			});
			chip.replaceWith(node);
		})
	);
}
