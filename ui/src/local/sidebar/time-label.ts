/** The short time of a list row: "Just now", minutes, hours, then the date. */
export function timeLabel(time: number, now: number): string {
	if (time <= 0) return '';
	const minutes = Math.floor((now - time) / 60_000);
	if (minutes < 1) return 'Just now';
	if (minutes < 60) return `${minutes} min ago`;
	const hours = Math.floor(minutes / 60);
	if (hours < 24) return `${hours} h ago`;
	const days = Math.floor(hours / 24);
	if (days === 1) return 'Yesterday';
	if (days < 7) return `${days} days ago`;
	return new Date(time).toLocaleDateString();
}
