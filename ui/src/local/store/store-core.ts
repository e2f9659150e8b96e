/**
 * What the parts of the local files store share: the dependencies, the
 * state with its one write step, record lookup, and the notice and log
 * ports. Each part gets this and the few store calls it needs.
 */
import type { ToastType } from '../../shell/toast-store';
import type { LocalFilesStoreDeps } from './local-files-store';
import type { LocalFilesState } from './store-types';
import type { FileRecord } from '../types';

export interface StoreCore {
	readonly deps: LocalFilesStoreDeps;
	state(): LocalFilesState;
	/** The one write step of the store (clean baseline and caches follow it). */
	write(patch: Partial<LocalFilesState>): void;
	fileOf(id: string | null): FileRecord | undefined;
	notify(message: string, type?: ToastType, tag?: string, duration?: number): void;
	log(message: string, ...details: unknown[]): void;
}

export function errorText(error: unknown): string {
	return error instanceof Error ? error.message : String(error);
}
