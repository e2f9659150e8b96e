export {
	BRIDGE_FAILURE,
	NOT_DESKTOP,
	createChannel,
	errorMessage,
	hostIsWindows,
	invokeCommand,
	invokeRaw,
	isDesktop,
	isHostErrorRecord,
	launchInfo,
	listen,
	quitAck,
	setWindowCloseGuard,
	takePendingOpenFiles,
	toHostError
} from './bridge';
export type {
	CommandResult,
	HostChannel,
	HostError,
	HostErrorRecord,
	PellimarLaunch
} from './bridge';
