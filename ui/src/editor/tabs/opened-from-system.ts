/** Files the system opened in this session: they may come back at the next launch even outside the folders. */
const openedFromSystem = new Set<string>();

export function markOpenedFromSystem(fileId: string): void {
	openedFromSystem.add(fileId);
}

export function wasOpenedFromSystem(fileId: string): boolean {
	return openedFromSystem.has(fileId);
}
