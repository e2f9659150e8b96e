/**
 * An in-memory disk behind the fake host, for tests of the desktop backend:
 * files, directories and symbolic links under POSIX paths, answering the
 * `fs_` commands with the host's texts for the failures the backend reads
 * ("file already exists", "path escapes the tracked folder", …), the dialog
 * plug-in from a queue of answers, and any command can be made to hang.
 */
import { installFakeHost, type FakeHost } from '$testing/fake-host';
import { createTestDb, type TestDb } from '../database/test-db';
import { ManualClock } from '../test-clock';
import { createDesktopFileSystemBackend, type DesktopFileSystemBackend } from './desktop-backend';
import { createFolderRules, type RuleStorage } from '../rules/folder-rules';
import { IdentityRegistry } from '../identity/identity-registry';
import { isTrackedFileName } from '../rules/scan-filter';
import { matchesRuleList } from '../rules/exclusion-rules';
import type { PerfRow } from './desktop-core';

type Node = { kind: 'file'; content: string; mtime: number } | { kind: 'dir' } | { kind: 'link'; target: string };

const NOT_FOUND = 'No such file or directory (os error 2)';
const NOT_A_DIRECTORY = 'Not a directory (os error 20)';

/** A fingerprint of the text, as the host's hash is one: any change of the text changes it. */
export function textHash(text: string): string {
	let h = 0x811c9dc5;
	for (let i = 0; i < text.length; i++) h = Math.imul(h ^ text.charCodeAt(i), 0x01000193);
	return `${(h >>> 0).toString(16)}-${text.length}`;
}

function parts(path: string): string[] {
	return path.split('/').filter((segment) => segment !== '' && segment !== '.');
}

function join(segments: readonly string[]): string {
	return `/${segments.join('/')}`;
}

function parentOf(path: string): string {
	const segments = parts(path);
	return join(segments.slice(0, -1));
}

function below(path: string, root: string): boolean {
	const p = parts(path);
	const r = parts(root);
	return p.length >= r.length && r.every((segment, i) => p[i] === segment);
}

/** Local storage for a test, so nothing leaks between tests. */
type Commands = Record<string, (a: Record<string, unknown>) => unknown>;

export class MemoryStorage implements RuleStorage {
	private readonly items = new Map<string, string>();
	get length(): number {
		return this.items.size;
	}
	key(index: number): string | null {
		return [...this.items.keys()][index] ?? null;
	}
	getItem(key: string): string | null {
		return this.items.get(key) ?? null;
	}
	setItem(key: string, value: string): void {
		this.items.set(key, value);
	}
	removeItem(key: string): void {
		this.items.delete(key);
	}
}

export class FakeDisk {
	readonly nodes = new Map<string, Node>([['/', { kind: 'dir' }]]);
	readonly trashed: string[] = [];
	readonly dialogAnswers: unknown[] = [];
	readonly scanConfigs: Record<string, unknown>[] = [];
	home = '/home/u';
	/** Commands (or commands on a path) that never answer. */
	hang: (command: string, args: Record<string, unknown>) => boolean = () => false;
	/** Commands whose answer, taken when they are called, is given only when the promise settles. */
	hold: (command: string, args: Record<string, unknown>) => Promise<void> | undefined = () => undefined;
	/** What a command fails with instead of running; undefined lets it run. */
	fail: (command: string, args: Record<string, unknown>) => unknown = () => undefined;
	private tick = 0;

	constructor(
		readonly host: FakeHost,
		private readonly clock: ManualClock
	) {
		this.dir(this.home);
		this.install();
	}

	private nextMtime(): number {
		this.tick += 1;
		return this.clock.now() + this.tick;
	}

	// ---- Setting up -------------------------------------------------------------

	dir(path: string): this {
		const segments = parts(path);
		for (let i = 1; i <= segments.length; i++) {
			const at = join(segments.slice(0, i));
			if (!this.nodes.has(at)) this.nodes.set(at, { kind: 'dir' });
		}
		return this;
	}

	file(path: string, content: string, mtime = this.nextMtime()): this {
		this.dir(parentOf(path));
		this.nodes.set(join(parts(path)), { kind: 'file', content, mtime });
		return this;
	}

	link(path: string, target: string): this {
		this.dir(parentOf(path));
		this.nodes.set(join(parts(path)), { kind: 'link', target });
		return this;
	}

	remove(path: string): void {
		const root = join(parts(path));
		for (const key of [...this.nodes.keys()]) if (key === root || below(key, root)) this.nodes.delete(key);
	}

	text(path: string): string | undefined {
		const node = this.nodes.get(this.resolve(path) ?? '');
		return node?.kind === 'file' ? node.content : undefined;
	}

	exists(path: string): boolean {
		const resolved = this.resolve(path);
		return resolved !== null && this.nodes.has(resolved);
	}

	// ---- Resolution ---------------------------------------------------------------

	/** The path with every link followed; a missing tail is kept. Null for a loop. */
	resolve(path: string): string | null {
		let out: string[] = [];
		const queue = parts(path);
		let hops = 0;
		while (queue.length > 0) {
			const segment = queue.shift() as string;
			if (segment === '..') {
				out.pop();
				continue;
			}
			const at = join([...out, segment]);
			const node = this.nodes.get(at);
			if (node?.kind === 'link') {
				if (++hops > 32) return null;
				const target = parts(node.target);
				out = node.target.startsWith('/') ? [] : out;
				queue.unshift(...target);
				continue;
			}
			out.push(segment);
		}
		return join(out);
	}

	private node(path: string): Node | undefined {
		const resolved = this.resolve(path);
		return resolved === null ? undefined : this.nodes.get(resolved);
	}

	private move(from: string, to: string): void {
		const source = join(parts(from));
		const target = join(parts(to));
		for (const [key, node] of [...this.nodes]) {
			if (key === source || below(key, source)) {
				this.nodes.delete(key);
				this.nodes.set(target + key.slice(source.length), node);
			}
		}
	}

	private requireInside(path: string, root: unknown): void {
		if (typeof root === 'string' && !below(this.resolve(path) ?? path, this.resolve(root) ?? root)) {
			throw 'path escapes the tracked folder';
		}
	}

	private requireParent(path: string): void {
		const parent = this.node(parentOf(path));
		if (parent === undefined) throw NOT_FOUND;
		if (parent.kind !== 'dir') throw NOT_A_DIRECTORY;
	}

	private listDir(path: string): { name: string; node: Node; path: string }[] {
		const dir = this.resolve(path) as string;
		const depth = parts(dir).length + 1;
		return [...this.nodes]
			.filter(([key]) => key !== dir && below(key, dir) && parts(key).length === depth)
			.map(([key, node]) => ({ name: parts(key).at(-1) as string, node, path: key }));
	}

	private scan(root: string, config: Record<string, unknown>) {
		this.scanConfigs.push(config);
		if (this.node(root)?.kind !== 'dir') throw { error_type: 'root_not_found', message: NOT_FOUND };
		const maxDepth = typeof config.maxDepth === 'number' ? config.maxDepth : Infinity;
		const ignored = (config.ignoredDirs as string[]) ?? [];
		const rules = (config.excludedPaths as string[]) ?? [];
		const files: { name: string; path: string; mtimeMs: number; absPath: string }[] = [];
		const dirs: string[] = [];
		const directoryPaths: string[] = [];
		let dirsVisited = 0;
		const walk = (dir: string, rel: string, depth: number) => {
			if (depth >= maxDepth) return;
			dirsVisited += 1;
			const entries = this.listDir(dir);
			if (rel !== '') {
				directoryPaths.push(rel);
				if (entries.length === 0) dirs.push(rel);
			}
			for (const entry of entries) {
				const path = rel === '' ? entry.name : `${rel}/${entry.name}`;
				if (matchesRuleList(path, rules)) continue;
				if (entry.node.kind === 'dir') {
					if (!ignored.includes(entry.name) && depth + 1 < maxDepth) walk(entry.path, path, depth + 1);
				} else if (entry.node.kind === 'file' && isTrackedFileName(entry.name)) {
					files.push({ name: entry.name, path, mtimeMs: entry.node.mtime, absPath: `${root}/${path}` });
				}
			}
		};
		walk(root, '', 0);
		const gitignore = this.node(`${root}/.gitignore`);
		const result: Record<string, unknown> = { files, dirs, directoryPaths, dirsVisited, truncated: false, unreadableDirs: 0 };
		if (config.recentImages) {
			// A .gitignore that is not a readable file gives no text at all.
			if (gitignore === undefined) result.imageGitignoreContent = '';
			else if (gitignore.kind === 'file') result.imageGitignoreContent = gitignore.content;
			result.recentImages = [];
			result.imageDirs = [];
		}
		return result;
	}

	// ---- The commands ---------------------------------------------------------------

	private install(): void {
		const commands = { ...this.fileCommands(), ...this.changeCommands(), ...this.listingCommands() };
		for (const [name, handler] of Object.entries(commands)) {
			this.host.answer(name, (args) => {
				const record = (args ?? {}) as Record<string, unknown>;
				if (this.hang(name, record)) return new Promise(() => {});
				const failure = this.fail(name, record);
				if (failure !== undefined) throw failure;
				const held = this.hold(name, record);
				if (held === undefined) return handler(record);
				const answer = (async () => handler(record))();
				return held.then(() => answer);
			});
		}
	}

	/** Reading, writing and probing single paths. */
	private fileCommands(): Commands {
		return {
			fs_canonicalize: (a) => {
				const resolved = this.resolve(a.path as string);
				if (resolved === null) throw 'path could not be canonicalized';
				if (a.existingDirectory === true) {
					const node = this.nodes.get(resolved);
					if (node === undefined) throw NOT_FOUND;
					if (node.kind !== 'dir') throw 'path is not a directory';
				}
				return resolved;
			},
			fs_read_text_file: (a) => {
				const node = this.node(a.path as string);
				if (node?.kind !== 'file') throw node === undefined ? NOT_FOUND : 'Is a directory (os error 21)';
				const hash = textHash(node.content);
				return { content: a.unlessHash === hash ? null : node.content, mtime_ms: node.mtime, stable: true, hash, lossy: false };
			},
			fs_write_text_file: (a) => {
				// The host cannot parse a message holding a lone surrogate (JSON.stringify escapes it).
				if (/[\uD800-\uDFFF]/.test((a.content as string).replace(/[\uD800-\uDBFF][\uDC00-\uDFFF]/g, '')))
					throw 'invalid args for command `fs_write_text_file`: not JSON: the text holds a lone UTF-16 surrogate';
				const path = this.resolve(a.path as string) as string;
				this.requireParent(path);
				const mtime = this.nextMtime();
				this.nodes.set(path, { kind: 'file', content: a.content as string, mtime });
				return a.withHash === true ? { mtime_ms: mtime, hash: textHash(a.content as string) } : mtime;
			},
			fs_create_text_file: (a) => {
				const path = this.resolve(a.path as string) as string;
				this.requireInside(path, a.root);
				if (this.nodes.has(path)) throw 'file already exists';
				this.requireParent(path);
				const mtime = this.nextMtime();
				this.nodes.set(path, { kind: 'file', content: a.content as string, mtime });
				return mtime;
			},
			fs_create_dir_all: (a) => {
				this.requireInside(a.path as string, a.root);
				this.dir(this.resolve(a.path as string) as string);
				return null;
			},
			fs_path_exists: (a) => this.node(a.path as string) !== undefined,
			fs_dir_exists: (a) => this.node(a.path as string)?.kind === 'dir',
			fs_file_exists: (a) => this.node(a.path as string)?.kind === 'file'
		};
	}

	/** Renames, moves and trash. */
	private changeCommands(): Commands {
		return {
			fs_rename_file: (a) => {
				const from = a.from as string;
				const to = a.to as string;
				if (parentOf(from) !== parentOf(to)) throw 'rename rejected: source and target must be in the same directory';
				if (this.nodes.has(join(parts(to)))) throw 'file already exists';
				if (!this.nodes.has(join(parts(from)))) throw NOT_FOUND;
				this.move(from, to);
				const node = this.nodes.get(join(parts(to)));
				return node?.kind === 'file' ? node.mtime : 0;
			},
			fs_move_file: (a) => {
				this.requireInside(parentOf(a.from as string), a.fromRoot);
				this.requireInside(parentOf(a.to as string), a.toRoot);
				if (this.nodes.has(join(parts(a.to as string)))) throw 'file already exists';
				if (this.nodes.get(join(parts(a.from as string)))?.kind !== 'file') throw NOT_FOUND;
				this.move(a.from as string, a.to as string);
				return (this.nodes.get(join(parts(a.to as string))) as { mtime: number }).mtime;
			},
			fs_rename_dir: (a) => {
				if (this.nodes.get(join(parts(a.from as string)))?.kind !== 'dir') throw 'rename rejected: source is not a directory';
				this.requireInside(a.to as string, a.root);
				if (this.nodes.has(join(parts(a.to as string)))) throw 'directory already exists';
				this.move(a.from as string, a.to as string);
				return null;
			},
			fs_move_dir: (a) => {
				const from = a.from as string;
				const to = a.to as string;
				if (this.nodes.get(join(parts(from)))?.kind !== 'dir') throw 'move rejected: source is not a directory';
				this.requireInside(parentOf(from), a.fromRoot);
				this.requireInside(parentOf(to), a.toRoot);
				if (below(parentOf(to), from)) throw 'move rejected: cannot move a folder into its own descendant';
				if (this.nodes.has(join(parts(to)))) throw 'directory already exists';
				this.move(from, to);
				return null;
			},
			fs_trash_file: (a) => {
				if (this.node(a.path as string)?.kind !== 'file') throw NOT_FOUND;
				this.remove(a.path as string);
				this.trashed.push(a.path as string);
				return null;
			},
			fs_trash_dir: (a) => {
				if (this.node(a.path as string)?.kind !== 'dir') throw NOT_FOUND;
				this.requireInside(a.path as string, a.root);
				this.remove(a.path as string);
				this.trashed.push(a.path as string);
				return null;
			}
		};
	}

	/** Listings, scans and the few non-file commands the backend sends. */
	private listingCommands(): Commands {
		return {
			fs_read_dir: (a) => {
				const node = this.node(a.path as string);
				if (node === undefined) throw NOT_FOUND;
				if (node.kind !== 'dir') throw NOT_A_DIRECTORY;
				return this.listDir(a.path as string).map(({ name, node: entry }) => ({
					name,
					is_dir: entry.kind === 'dir',
					is_file: entry.kind === 'file',
					mtime_ms: entry.kind === 'file' ? entry.mtime : null
				}));
			},
			fs_scan_tree: (a) => this.scan(a.root as string, a.config as Record<string, unknown>),
			fs_compare_home_directory: (a) => {
				if (this.node(a.home as string)?.kind !== 'dir') return null;
				return this.resolve(a.root as string) === this.resolve(a.home as string);
			},
			git_index_matches_file: () => false,
			git_repo_root: () => null,
			'plugin:path|resolve_directory': () => this.home,
			'plugin:dialog|open': () => (this.dialogAnswers.length > 0 ? this.dialogAnswers.shift() : null),
			'plugin:dialog|save': () => (this.dialogAnswers.length > 0 ? this.dialogAnswers.shift() : null),
			'plugin:opener|reveal_item_in_dir': () => null
		};
	}

	/** The commands the page sent, optionally only those of one name. */
	calls(command?: string): { command: string; args: Record<string, unknown> }[] {
		return this.host.calls
			.filter((call) => command === undefined || call.command === command)
			.map((call) => ({ command: call.command, args: call.args as Record<string, unknown> }));
	}
}

export interface BackendFixture {
	disk: FakeDisk;
	clock: ManualClock;
	t: TestDb;
	backend: DesktopFileSystemBackend;
	storage: MemoryStorage;
	registry: IdentityRegistry;
	perf: PerfRow[];
}

/** A desktop backend over a fresh fake disk, database, clock and storage. */
export function createBackendFixture(): BackendFixture {
	const clock = new ManualClock();
	const host = installFakeHost();
	const disk = new FakeDisk(host, clock);
	const t = createTestDb();
	t.clock.now = clock.now();
	const storage = new MemoryStorage();
	const registry = new IdentityRegistry(clock);
	const perf: PerfRow[] = [];
	let ids = 0;
	const backend = createDesktopFileSystemBackend(
		{
			db: t.db,
			clock,
			newId: () => `new-${++ids}`,
			rules: createFolderRules(() => storage),
			storage: () => storage,
			caseInsensitivePaths: () => false,
			windowsPaths: () => false,
			perf: (row) => perf.push(row)
		},
		registry
	);
	return { disk, clock, t, backend, storage, registry, perf };
}
