/**
 * The page's record of which files are indexed, and of which reads may still
 * be applied: every direct set or remove, and every clear, makes the reads
 * started before it stale, and an older read never replaces a newer one.
 */
import type { FrontmatterFieldIndex } from './frontmatter-index';

/** Above this many UTF-16 units a text stays out of the front-matter index. */
export const INDEX_TEXT_LIMIT_UNITS = 1_048_576;

export interface BuildReadToken {
	epoch: number;
	version: number;
	readOrder: number;
}

export class LocalSearchIndex {
	readonly entries = new Set<string>();
	nativeRegistrySize: number | undefined;
	private readonly versions = new Map<string, number>();
	private readonly directVersions = new Map<string, number>();
	private readonly appliedReads = new Map<string, { mtime: number; order: number }>();
	private readOrder = 0;
	private epoch = 0;
	private readonly fields: FrontmatterFieldIndex;
	private readonly isYaml: (id: string) => boolean;

	constructor(fields: FrontmatterFieldIndex, isYaml: (id: string) => boolean = () => false) {
		this.fields = fields;
		this.isYaml = isYaml;
	}

	get size(): number {
		return this.nativeRegistrySize ?? this.entries.size;
	}

	private bump(map: Map<string, number>, id: string): void {
		map.set(id, (map.get(id) ?? 0) + 1);
	}

	/** Content the store itself holds (a save, a load): reads in flight for the id become stale. */
	set(id: string, content: string, _mtime: number): void {
		this.bump(this.directVersions, id);
		this.appliedReads.delete(id);
		this.entries.add(id);
		this.bump(this.versions, id);
		if (content.length <= INDEX_TEXT_LIMIT_UNITS) this.fields.set(id, content, this.isYaml(id));
		else this.fields.remove(id);
	}

	remove(id: string): void {
		this.bump(this.directVersions, id);
		this.appliedReads.delete(id);
		this.entries.delete(id);
		this.bump(this.versions, id);
		this.fields.remove(id);
	}

	has(id: string): boolean {
		return this.entries.has(id);
	}

	getVersion(id: string): number {
		return this.versions.get(id) ?? 0;
	}

	getDirectVersion(id: string): number {
		return this.directVersions.get(id) ?? 0;
	}

	setRegistrySize(n: number): void {
		this.nativeRegistrySize = n;
	}

	clear(): void {
		this.entries.clear();
		this.versions.clear();
		this.directVersions.clear();
		this.appliedReads.clear();
		this.nativeRegistrySize = undefined;
		this.epoch++;
		this.fields.clear();
	}

	beginBuildRead(id: string): BuildReadToken {
		return { epoch: this.epoch, version: this.getDirectVersion(id), readOrder: ++this.readOrder };
	}

	/** Applies a build's read unless something newer came first; true when applied. */
	applyBuildResult(id: string, content: string | null, token: BuildReadToken, mtime: number | null, utf16Units: number): boolean {
		if (token.epoch !== this.epoch || token.version !== this.getDirectVersion(id)) return false;
		const applied = this.appliedReads.get(id);
		if (applied !== undefined) {
			const older =
				mtime !== null && applied.mtime > 0
					? mtime < applied.mtime || (mtime === applied.mtime && token.readOrder < applied.order)
					: token.readOrder < applied.order;
			if (older) return false;
		}
		this.appliedReads.set(id, { mtime: mtime ?? 0, order: token.readOrder });
		this.bump(this.versions, id);
		if (content === null || content === '' || utf16Units * 2 > 2 * INDEX_TEXT_LIMIT_UNITS) {
			this.entries.delete(id);
			this.fields.remove(id);
		} else {
			this.entries.add(id);
			this.fields.set(id, content, this.isYaml(id));
		}
		return true;
	}

	memoryCounts(): Record<string, number> {
		return { localSearchEntries: this.size, localSearchContentLength: 0, localSearchLargeEntries: 0, localSearchWideEntries: 0 };
	}
}
