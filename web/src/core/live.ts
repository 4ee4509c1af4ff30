// The live channel: a WebSocket to /ws that the server pushes every change into. "PING" after
// 5 s of silence, failure after 5 s more without an answer, a new attempt every 5 s after a
// failure, for as long as the connection is wanted. Each attempt asks for its endpoint anew: the
// secure link gives every channel its own counter and keys.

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

// Where a channel goes and how its messages read: text under the wire cipher on the plain path,
// sealed binary messages on the secure link.
export interface LiveEndpoint {
  url: string;
  binary: boolean;
  write(text: string): string | Uint8Array;
  // The text a message brings, undefined for one that brings nothing (PONG); throws when the
  // channel must close (a sealed message that does not open or comes out of order).
  read(data: unknown): string | undefined;
  // The channel failed or closed (it may have been refused).
  failed?(): void;
}

type SocketFactory = (url: string) => WebSocket;

// Opens the channel at once; the answer closes it for good.
export function connectLive(
  endpoint: () => Promise<LiveEndpoint>,
  handlers: LiveHandlers,
  timings: LiveTimings = liveTimings,
  open: SocketFactory = (u) => new WebSocket(u),
): () => void {
  let closed = false;
  let socket: WebSocket | undefined;
  let retry: ReturnType<typeof setTimeout> | undefined;

  const attempt = async () => {
    if (closed) return;
    let errorReported = false;
    // Told once when this attempt's channel fails.
    let gone: (() => void) | undefined;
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
      gone?.();
      handlers.onError();
      retry = setTimeout(() => void attempt(), timings.retryMs);
    };
    const armKeepAlive = () => {
      stopTimers();
      keepAlive = setTimeout(() => {
        if (current.readyState === WebSocket.OPEN) current.send(channel.write('PING'));
        dead = setTimeout(() => {
          fail();
          current.close();
        }, timings.deadMs);
      }, timings.keepAliveMs);
    };

    socket?.close();
    let current: WebSocket;
    let channel: LiveEndpoint;
    try {
      channel = await endpoint();
      if (closed) return;
      gone = channel.failed;
      current = open(channel.url);
      if (channel.binary) current.binaryType = 'arraybuffer';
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
      let text: string | undefined;
      try {
        text = channel.read(event.data);
      } catch {
        // A browser may send no close code but 1000 and 3000-4999 (1008 throws), so the
        // channel just closes; the server's side says 1008.
        fail();
        current.close();
        return;
      }
      if (text !== undefined) handlers.onMessage(text);
    };
    current.onerror = fail;
    current.onclose = fail;
  };

  void attempt();
  return () => {
    closed = true;
    clearTimeout(retry);
    socket?.close();
  };
}
