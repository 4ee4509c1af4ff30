// The live channel: a WebSocket to /ws that the server pushes every change into. "PING" after
// 5 s of silence, failure after 5 s more without an answer, a new attempt every 5 s after a
// failure, for as long as the connection is wanted.

export interface LiveHandlers {
  onOpen(): void;
  onError(): void;
  onMessage(text: string): void;
}

export interface LiveTimings {
  keepAliveMs: number;
  deadMs: number;
  retryMs: number;
}

export const liveTimings: LiveTimings = { keepAliveMs: 5000, deadMs: 5000, retryMs: 5000 };

type SocketFactory = (url: string) => WebSocket;

// Opens the channel at once; the answer closes it for good.
export function connectLive(
  url: string,
  handlers: LiveHandlers,
  timings: LiveTimings = liveTimings,
  open: SocketFactory = (u) => new WebSocket(u),
): () => void {
  let closed = false;
  let socket: WebSocket | undefined;
  let retry: ReturnType<typeof setTimeout> | undefined;

  const attempt = () => {
    if (closed) return;
    let errorReported = false;
    let keepAlive: ReturnType<typeof setTimeout> | undefined;
    let dead: ReturnType<typeof setTimeout> | undefined;
    const stopTimers = () => {
      clearTimeout(keepAlive);
      clearTimeout(dead);
    };
    const fail = () => {
      stopTimers();
      if (closed || errorReported) return;
      errorReported = true;
      handlers.onError();
      retry = setTimeout(attempt, timings.retryMs);
    };
    const armKeepAlive = () => {
      stopTimers();
      keepAlive = setTimeout(() => {
        if (current.readyState === WebSocket.OPEN) current.send('PING');
        dead = setTimeout(() => {
          fail();
          current.close();
        }, timings.deadMs);
      }, timings.keepAliveMs);
    };

    socket?.close();
    let current: WebSocket;
    try {
      current = open(url);
    } catch {
      fail();
      return;
    }
    socket = current;
    current.onopen = () => {
      if (closed) return current.close();
      handlers.onOpen();
      armKeepAlive();
    };
    current.onmessage = (event) => {
      if (closed) {
        current.close();
        return;
      }
      armKeepAlive();
      if (typeof event.data === 'string' && event.data !== 'PONG') handlers.onMessage(event.data);
    };
    current.onerror = fail;
    current.onclose = fail;
  };

  attempt();
  return () => {
    closed = true;
    clearTimeout(retry);
    socket?.close();
  };
}
