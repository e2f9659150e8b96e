/** Getting rid of cached code: service workers and Cache Storage. Every failure is ignored. */

export async function unregisterServiceWorkers(): Promise<void> {
	try {
		const registrations = (await navigator.serviceWorker?.getRegistrations?.()) ?? [];
		await Promise.all(registrations.map((registration) => registration.unregister().catch(() => false)));
	} catch {
		// Nothing registered that we could reach.
	}
}

export async function deleteAllCaches(): Promise<void> {
	try {
		if (typeof caches === 'undefined') return;
		const names = await caches.keys();
		await Promise.all(names.map((name) => caches.delete(name).catch(() => false)));
	} catch {
		// Nothing cached that we could reach.
	}
}

/** The "Clear Cache & Reload" action: the boot page's when it has one, else the same steps here. */
export async function clearCacheAndReload(): Promise<void> {
	if (typeof window.__pwaClearCacheAndReload === 'function') {
		window.__pwaClearCacheAndReload();
		return;
	}
	await Promise.all([unregisterServiceWorkers(), deleteAllCaches()]);
	location.assign(`${location.pathname}?_cleared=${Date.now()}`);
}
