import { redirect } from '@sveltejs/kit';
import { takeDesktopRedirect } from '../shell';

export function load(): void {
	if (takeDesktopRedirect()) redirect(307, '/edit');
}
