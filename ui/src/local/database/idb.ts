/**
 * Promise forms of the IndexedDB request and transaction events. Awaiting
 * them inside a transaction is safe: the continuation runs as a microtask of
 * the success event, while the transaction is still active. Awaiting anything
 * else (a timer, a host call) inside a transaction would let it commit early.
 */

export function requestResult<T>(request: IDBRequest<T>): Promise<T> {
	return new Promise<T>((resolve, reject) => {
		request.addEventListener('success', () => resolve(request.result));
		request.addEventListener('error', () => reject(request.error ?? new Error('IndexedDB request failed')));
	});
}

export function transactionDone(tx: IDBTransaction): Promise<void> {
	return new Promise<void>((resolve, reject) => {
		tx.addEventListener('complete', () => resolve());
		tx.addEventListener('abort', () => reject(tx.error ?? new Error('IndexedDB transaction aborted')));
	});
}

/**
 * Runs `body` inside `tx` and resolves with its result once the transaction
 * has committed. When the body throws, the transaction is aborted (nothing of
 * it is kept) and the body's error is the rejection.
 */
export async function inTransaction<T>(tx: IDBTransaction, body: () => Promise<T>): Promise<T> {
	const done = transactionDone(tx);
	let result: T;
	try {
		result = await body();
	} catch (error) {
		done.catch(() => {});
		try {
			tx.abort();
		} catch {
			// Already finished or aborting because a request failed.
		}
		throw error;
	}
	await done;
	return result;
}

/**
 * Walks a cursor; `visit` returns false to stop early. `visit` runs inside
 * the success event, so it may issue further requests on the transaction.
 */
export function eachCursor<C extends IDBCursor>(
	request: IDBRequest<C | null>,
	visit: (cursor: C) => boolean | void
): Promise<void> {
	return new Promise<void>((resolve, reject) => {
		request.addEventListener('success', () => {
			const cursor = request.result;
			if (cursor === null) {
				resolve();
				return;
			}
			let goOn: boolean | void;
			try {
				goOn = visit(cursor);
			} catch (error) {
				reject(error);
				return;
			}
			if (goOn === false) resolve();
			else cursor.continue();
		});
		request.addEventListener('error', () => reject(request.error ?? new Error('IndexedDB cursor failed')));
	});
}
