/**
 * A tracked folder's scan fingerprint: the host scans the folder with the
 * same filter as a rescan but answers only one hash of every tracked
 * document's path, size and time (and the root `.gitignore`). Equal
 * fingerprints mean a rescan would find nothing new.
 */
import { invokeCommand } from '../../desktop/bridge';
import { SCAN_DIR_BUDGET, type DesktopCore } from './desktop-core';
import { buildScanFilter } from '../rules/scan-filter';

/** The fingerprint, or null when the folder cannot be resolved or the host withholds one. */
export async function folderFingerprint(core: DesktopCore, folderId: string, rules: readonly string[]): Promise<string | null> {
	const scope = await core.resolveFolderScopeTolerant(folderId);
	if (scope === null) return null;
	const config = {
		...buildScanFilter(rules, scope.folder),
		maxDepth: null,
		dirBudget: SCAN_DIR_BUDGET,
		scanId: core.deps.newId(),
		emitProgress: false,
		fingerprint: true,
		checkGitignore: true
	};
	const answer = await invokeCommand<{ fingerprint?: string | null }>('fs_scan_fingerprint', { root: scope.canonicalRoot, config });
	return answer.ok && typeof answer.value?.fingerprint === 'string' ? answer.value.fingerprint : null;
}
