import { redirect } from '@sveltejs/kit';

// Old addresses of local files inside the cloud workspace; local files live under /edit now.
export function load(): never {
	redirect(307, '/');
}
