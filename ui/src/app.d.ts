import type { PellimarIpc, PellimarLaunch } from './desktop/host-types';

declare global {
	namespace App {
		// interface Error {}
		// interface Locals {}
		// interface PageData {}
		// interface PageState {}
		// interface Platform {}
	}

	interface Window {
		/** Defined, frozen, by the desktop host before any page script runs; absent in a browser. */
		readonly __PELLIMAR_IPC__?: PellimarIpc;
		/** Set by the desktop host: true when it runs on Windows. */
		readonly __PL_IS_WINDOWS__?: boolean;
		/** Set by the desktop host: how this launch came about. */
		readonly __PELLIMAR_LAUNCH__?: PellimarLaunch;
	}
}

export {};
