export { auth, createAuthStore } from './auth';
export type { AuthState, AuthStore, AuthUser } from './auth';
