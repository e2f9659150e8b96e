/**
 * Whether a destination inside a tracked folder is in its scope: outside
 * ignored directories and the user's exclusion rules, and for the home
 * folder also inside its scope and not reached through a symbolic link that
 * leads out of it.
 */
import type { DesktopCore, FolderScope } from '../backend/desktop-core';
import { joinSegments, samePlace } from '../backend/path-forms';
import { isIgnoredTreePath } from './scan-filter';

function parentOf(relativePath: string): string {
	const slash = relativePath.lastIndexOf('/');
	return slash === -1 ? '' : relativePath.slice(0, slash);
}

export class FolderScopes {
	constructor(private readonly core: DesktopCore) {}

	/** No link in the directory's path leads out of the folder. */
	private async staysInside(scope: FolderScope, relativeDir: string): Promise<boolean> {
		if (relativeDir === '') return true;
		const expected = joinSegments(scope.canonicalRoot, relativeDir);
		const canonical = await this.core.canonicalize(expected);
		return canonical !== null && samePlace(canonical, expected);
	}

	private hidden(scope: FolderScope, relativePath: string, isDirectory: boolean): boolean {
		return (
			isIgnoredTreePath(relativePath, { lastSegmentIsDir: isDirectory }) ||
			this.core.isExcluded(relativePath, scope.folder, isDirectory)
		);
	}

	/** A new file, or a renamed subfolder, at `relativePath`. */
	async pathInScope(scope: FolderScope | null, relativePath: string, isDirectory: boolean): Promise<boolean> {
		if (scope === null) return false;
		if (!scope.folder.isHome) return true;
		if (this.hidden(scope, relativePath, isDirectory)) return false;
		return this.staysInside(scope, parentOf(relativePath));
	}

	/** An entry named `name` arriving in the directory `relativeDir` ("" for the root). */
	async entryInScope(
		scope: FolderScope | null,
		relativeDir: string,
		name: string,
		entryIsDirectory: boolean
	): Promise<boolean> {
		if (scope === null) return false;
		if (scope.folder.isHome && relativeDir === '') return false;
		if (relativeDir !== '' && this.hidden(scope, relativeDir, true)) return false;
		const entry = relativeDir === '' ? name : `${relativeDir}/${name}`;
		if (this.hidden(scope, entry, entryIsDirectory)) return false;
		return scope.folder.isHome ? this.staysInside(scope, relativeDir) : true;
	}
}
