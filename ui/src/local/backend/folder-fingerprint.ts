/**
 * A tracked folder's scan fingerprint: the host scans the folder with the
 * same filter as a rescan but answers only one hash of every tracked
 * document's path, size and time (and the root `.gitignore`). Equal
 * fingerprints mean a rescan would find nothing new.
 */
import { invokeCommand } from '../../desktop/bridge';
import { RECENT_IMAGE_WINDOW_MS, SCAN_DIR_BUDGET, type DesktopCore } from './desktop-core';
import { SCAN_IMAGE_EXTENSIONS, buildScanFilter } from '../rules/scan-filter';

/**
 * The fingerprint, or null when the folder cannot be resolved or the host
 * withholds one. With `onImages` the walk also hashes the folder's images,
 * handed over as `imageFingerprint` (null when withheld).
 */
export async function folderFingerprint(
	core: DesktopCore,
	folderId: string,
	rules: readonly string[],
	onImages?: (images: { imageFingerprint: string | null }) => void
): Promise<string | null> {
	const scope = await core.resolveFolderScopeTolerant(folderId);
	if (scope === null) return null;
	const config = {
		...buildScanFilter(rules, scope.folder),
		maxDepth: null,
		dirBudget: SCAN_DIR_BUDGET,
		scanId: core.deps.newId(),
		emitProgress: false,
		fingerprint: true,
		checkGitignore: true,
		...(onImages ? { recentImages: { extensions: [...SCAN_IMAGE_EXTENSIONS], modifiedSinceMs: core.now() - RECENT_IMAGE_WINDOW_MS } } : {})
	};
	const answer = await invokeCommand<{ fingerprint?: string | null; imageFingerprint?: string | null }>('fs_scan_fingerprint', {
		root: scope.canonicalRoot,
		config
	});
	if (onImages && answer.ok) onImages({ imageFingerprint: typeof answer.value?.imageFingerprint === 'string' ? answer.value.imageFingerprint : null });
	return answer.ok && typeof answer.value?.fingerprint === 'string' ? answer.value.fingerprint : null;
}
