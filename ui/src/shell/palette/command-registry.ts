/**
 * The fixed actions of the command palette. What each one runs is handed in
 * by the code that owns it (the theme store, the sidebar, the router), so the
 * list itself stays plain data that a test can search.
 */
export interface PaletteAction {
	id: string;
	title: string;
	keywords: string;
	run(): void;
}

export interface ActionRunners {
	newNote(): void;
	newFolder(): void;
	toggleTheme(): void;
	sidebarView(view: 'recent' | 'folders'): void;
	go(path: string): void;
}

export function buildCommandRegistry(run: ActionRunners): PaletteAction[] {
	return [
		{ id: 'new-note', title: 'New note', keywords: 'create add note new', run: run.newNote },
		{ id: 'new-folder', title: 'New folder', keywords: 'create add folder new', run: run.newFolder },
		{ id: 'toggle-theme', title: 'Toggle theme', keywords: 'dark light appearance mode', run: run.toggleTheme },
		{ id: 'view-recent', title: 'Go to My notes', keywords: 'recent personal sidebar view notes', run: () => run.sidebarView('recent') },
		{ id: 'view-folders', title: 'Go to Folders', keywords: 'folders tree sidebar view', run: () => run.sidebarView('folders') },
		{ id: 'go-orgs', title: 'Organizations', keywords: 'orgs organisations teams', run: () => run.go('/orgs') },
		{ id: 'go-settings', title: 'Settings', keywords: 'preferences account profile', run: () => run.go('/settings') },
		{ id: 'go-billing', title: 'Billing', keywords: 'subscription plan upgrade invoice payment', run: () => run.go('/billing') }
	];
}

const ACTIONS_SHOWN = 6;

/** The actions whose title or keywords hold the lower-cased query; the first six without one. */
export function matchActions(actions: readonly PaletteAction[], query: string): PaletteAction[] {
	const needle = query.trim().toLowerCase();
	if (needle === '') return actions.slice(0, ACTIONS_SHOWN);
	return actions.filter((a) => a.title.toLowerCase().includes(needle) || a.keywords.includes(needle)).slice(0, ACTIONS_SHOWN);
}

/** Plan names as the interface shows them; an unknown tier shows its own code. */
export const TIER_LABELS: Readonly<Record<string, string>> = { free: 'Free', pro: 'Individual', team: 'Team', team_plus: 'Team' };

export function tierLabel(tier: string): string {
	return TIER_LABELS[tier] ?? tier;
}
