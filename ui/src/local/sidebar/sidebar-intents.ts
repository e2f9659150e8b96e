/** What a sidebar row asks the shell to do when a dialog must come first. */
import type { FileRecord } from '../types';

export type SidebarIntent =
	| { kind: 'new-file'; folderId: string | null; dir: string }
	| { kind: 'new-subfolder'; folderId: string; dir: string }
	| { kind: 'rename-file'; file: FileRecord }
	| { kind: 'rename-folder'; folderId: string; path: string }
	| { kind: 'trash-file'; file: FileRecord }
	| { kind: 'delete-folder'; folderId: string; path: string }
	| { kind: 'remove-folder'; folderId: string };
