/**
 * The sign-in store. This build has no sign-in service yet, so nobody is ever
 * signed in: `initialize` ends loading at once with no user, which is the
 * signed-out state every screen must handle anyway.
 */
import { writable, type Readable } from 'svelte/store';

export interface AuthUser {
	id: string;
	email?: string;
}

export interface AuthState {
	user: AuthUser | null;
	session: unknown;
	backendUser: unknown;
	loading: boolean;
}

export interface AuthStore extends Readable<AuthState> {
	/** Starts once per page; never throws. */
	initialize(): Promise<void>;
	signOut(): Promise<void>;
	signInWithGoogle(): Promise<{ error: { message: string } | null }>;
}

const SIGNED_OUT: AuthState = { user: null, session: null, backendUser: null, loading: false };

export function createAuthStore(): AuthStore {
	const { subscribe, set } = writable<AuthState>({ ...SIGNED_OUT, loading: true });
	let started = false;
	return {
		subscribe,
		async initialize() {
			if (started) return;
			started = true;
			set(SIGNED_OUT);
		},
		async signOut() {
			set(SIGNED_OUT);
		},
		async signInWithGoogle() {
			return { error: { message: 'Signing in is not available yet.' } };
		}
	};
}

export const auth: AuthStore = createAuthStore();
