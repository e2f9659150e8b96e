/**
 * Shapes of what the desktop host puts on `window` before the page loads.
 * Only the bridge reads these globals; everything else goes through it.
 */

/** The object the host passes messages through; hand it to a command as an argument value. */
export interface HostChannel {
	readonly id: number;
}

export interface PellimarIpc {
	/** Resolves with the command's JSON result; rejects with the command's error value. */
	invoke(command: string, args?: object): Promise<unknown>;
	/** Returns a function that stops listening. */
	listen(event: string, handler: (payload: unknown) => void): () => void;
	/** Opens a one-way channel from host to page. */
	channel(onMessage: (message: unknown) => void): HostChannel;
}

export interface PellimarLaunch {
	/** The previous run ended on purpose (quit), not by a crash or kill. */
	deliberatePreviousExit: boolean;
	/** This launch follows an update the host has just applied. */
	afterAppliedUpdate: boolean;
	id: string;
}
