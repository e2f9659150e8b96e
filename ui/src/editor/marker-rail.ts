/**
 * Markers over the scrollbar track for find matches and inserted text. A
 * marker sits where the scrollbar's thumb would be once its match is scrolled
 * into view, so pressing it and glancing at the thumb agree. Pure geometry:
 * the caller measures, this places.
 */
import { contextAbove, scrollTargetFor } from './scroll';

export const MAX_FIND_MARKERS = 150;
export const MIN_MARKER_HEIGHT = 4;
const TOP_BAND = 12;
const CLUSTER_ROUNDS = 8;

/** A matched span in the container's content coordinates. */
export interface RailSpan {
	index: number;
	top: number;
	bottom: number;
}

export interface RailGeometry {
	viewportHeight: number;
	scrollHeight: number;
	/** Height of the track below the covered area. */
	trackHeight: number;
	/** Height covered at the top (a sticky header's overlap). */
	coveredTop: number;
	minThumb: number;
}

export interface RailStep {
	index: number;
	target: number;
}

export interface RailMarker {
	/** Position on the rail, from the top of the rail's overlay. */
	top: number;
	height: number;
	index: number;
	steps: RailStep[];
	spanTop: number;
	spanBottom: number;
	lane?: number;
	paired?: boolean;
}

/** At most `limit` matches, sampled evenly over all of them. */
export function sampleEvenly<T>(items: readonly T[], limit = MAX_FIND_MARKERS): T[] {
	if (items.length <= limit) return [...items];
	const out: T[] = [];
	for (let i = 0; i < limit; i++) out.push(items[Math.floor((i * items.length) / limit)] as T);
	return out;
}

export function thumbLength(g: RailGeometry): number {
	const share = g.scrollHeight > 0 ? (g.viewportHeight / g.scrollHeight) * g.trackHeight : g.trackHeight;
	return Math.min(g.trackHeight, Math.max(g.minThumb, share));
}

/** Where a span's centre lands on the rail (overlay coordinates). */
export function railCentre(span: RailSpan, g: RailGeometry): { centre: number; target: number } {
	const largest = Math.max(0, g.scrollHeight - g.viewportHeight);
	const target = scrollTargetFor(span.top, g.viewportHeight, g.scrollHeight);
	const thumb = thumbLength(g);
	if (target <= 0 || largest <= 0) {
		// Visible without scrolling: squeezed into a band below the covered area so nothing hides under it.
		const band = Math.min(TOP_BAND, g.trackHeight / 8);
		const middle = (span.top + span.bottom) / 2;
		const share = Math.min(1, Math.max(0, middle / Math.max(1, g.viewportHeight)));
		return { centre: g.coveredTop + share * band, target: Math.max(0, target) };
	}
	return { centre: g.coveredTop + (target / largest) * (g.trackHeight - thumb) + thumb / 2, target };
}

function canShareScreen(a: RailMarker, b: RailMarker, g: RailGeometry): boolean {
	if (a.spanBottom >= b.spanTop && b.spanBottom >= a.spanTop) return true;
	const union = Math.max(a.spanBottom, b.spanBottom) - Math.min(a.spanTop, b.spanTop);
	return union <= g.viewportHeight - contextAbove(g.viewportHeight);
}

function merged(a: RailMarker, b: RailMarker): RailMarker {
	const top = Math.min(a.top, b.top);
	const bottom = Math.max(a.top + a.height, b.top + b.height);
	return {
		top,
		height: bottom - top,
		index: a.index,
		steps: [...a.steps, ...b.steps],
		spanTop: Math.min(a.spanTop, b.spanTop),
		spanBottom: Math.max(a.spanBottom, b.spanBottom)
	};
}

/** Markers for `spans`, merged where they would overlap and could share a screen. */
export function railMarkers(spans: readonly RailSpan[], g: RailGeometry): RailMarker[] {
	if (!spans.length || g.scrollHeight <= g.viewportHeight || g.trackHeight <= 0) return [];
	const ratio = g.trackHeight / g.scrollHeight;
	const bottomLimit = g.coveredTop + g.trackHeight;
	const markers = spans
		.map((span) => {
			const { centre, target } = railCentre(span, g);
			const height = Math.max(MIN_MARKER_HEIGHT, (span.bottom - span.top) * ratio);
			const top = Math.min(Math.max(g.coveredTop, centre - height / 2), bottomLimit - height);
			return { top, height, index: span.index, steps: [{ index: span.index, target }], spanTop: span.top, spanBottom: span.bottom };
		})
		.sort((a, b) => a.top - b.top || a.index - b.index);
	const out: RailMarker[] = [];
	for (const marker of markers) {
		const last = out[out.length - 1];
		const lastTarget = last?.steps[last.steps.length - 1]?.target ?? Number.NaN;
		const overlaps = last !== undefined && marker.top <= last.top + last.height;
		const sameTarget = Math.abs((marker.steps[0]?.target ?? 0) - lastTarget) < 1;
		if (last && (overlaps || sameTarget) && canShareScreen(last, marker, g)) out[out.length - 1] = merged(last, marker);
		else out.push(marker);
	}
	return clusterMarkers(out);
}

/** Markers whose centres fall inside each other's extent become one, up to 8 rounds. */
export function clusterMarkers(markers: RailMarker[]): RailMarker[] {
	let current = markers;
	for (let round = 0; round < CLUSTER_ROUNDS; round++) {
		const next: RailMarker[] = [];
		let changed = false;
		for (const marker of current) {
			const last = next[next.length - 1];
			const centre = marker.top + marker.height / 2;
			const lastCentre = last ? last.top + last.height / 2 : Number.NaN;
			if (last && ((centre >= last.top && centre <= last.top + last.height) || (lastCentre >= marker.top && lastCentre <= marker.top + marker.height))) {
				next[next.length - 1] = merged(last, marker);
				changed = true;
			} else next.push(marker);
		}
		current = next;
		if (!changed) break;
	}
	return current;
}

/**
 * Gives each marker (sorted by top) the lowest lane free of overlapping
 * markers. Past `maxLanes`, a marker is merged with the one in the last lane
 * through `merge`, and both are flagged as paired.
 */
export function assignLanes(markers: RailMarker[], maxLanes?: number, merge: (a: RailMarker, b: RailMarker) => RailMarker = merged): RailMarker[] {
	const placed: RailMarker[] = [];
	for (const marker of [...markers].sort((a, b) => a.top - b.top)) {
		const overlapping = placed.filter((p) => p.top < marker.top + marker.height && marker.top < p.top + p.height);
		const used = new Set(overlapping.map((p) => p.lane ?? 0));
		let lane = 0;
		while (used.has(lane)) lane++;
		if (maxLanes !== undefined && lane >= maxLanes) {
			const lastLane = overlapping.find((p) => p.lane === maxLanes - 1);
			if (lastLane) {
				const combined = { ...merge(lastLane, marker), lane: maxLanes - 1, paired: true };
				placed[placed.indexOf(lastLane)] = combined;
				continue;
			}
			lane = maxLanes - 1;
		}
		if (overlapping.length) for (const p of overlapping) p.paired = true;
		placed.push({ ...marker, lane, paired: overlapping.length > 0 || marker.paired === true });
	}
	return placed;
}

/** The step a press on `marker` goes to: the next one when it is the current marker (wrapping), else the first. */
export function nextStep(marker: RailMarker, current: { index: number; step: number } | null): number {
	if (current && current.index === marker.index) return (current.step + 1) % Math.max(1, marker.steps.length);
	return 0;
}

export function stepLabel(step: number, count: number, word = 'Change'): string {
	return `${word} ${step + 1} of ${count}`;
}
