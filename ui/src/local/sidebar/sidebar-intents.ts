/** What a sidebar row asks the shell to do when a dialog must come first. */
import type { FileRecord } from '../types';
import type { NewFileTarget } from './new-file-target';

export type SidebarIntent =
	/** `fixed` when opened from a folder's menu; `standaloneDir` is where a note outside the folders would go. */
	| { kind: 'new-file'; target: NewFileTarget; fixed: boolean; standaloneDir: string | null }
	| { kind: 'new-subfolder'; folderId: string; dir: string }
	| { kind: 'rename-file'; file: FileRecord }
	| { kind: 'rename-folder'; folderId: string; path: string }
	| { kind: 'trash-file'; file: FileRecord }
	| { kind: 'exclude-file'; file: FileRecord }
	| { kind: 'delete-folder'; folderId: string; path: string }
	| { kind: 'remove-folder'; folderId: string };
