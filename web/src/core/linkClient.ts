// The client's side of the secure link (docs/protocol.md, "The secure link"): the offer, the
// handshake with the password's code or a device key, sealed calls with their answers streamed
// frame by frame, and the live channel's address and sealing. One session at a time; a session
// the server no longer knows is opened again once with the device key.
import { concatBytes, randomBytes } from '@noble/hashes/utils.js';
import { CpaceInitiator, HandshakeError } from './cpace';
import {
  FrameReader,
  FrameSealer,
  LinkError,
  LiveSealer,
  type LinkKeys,
  be64,
  channelIdentifier,
  clientConfirmation,
  deriveLinkKeys,
  deviceSecret,
  framePlainBytes,
  fromBase64Url,
  liveTag,
  passwordSecret,
  sameTag,
  serverConfirmation,
  sessionIdLength,
  toBase64Url,
} from './link';
import type { LiveEndpoint } from './live';

export interface LinkOffer {
  version: number;
  node: string;
  secureOnly: boolean;
}

export interface Device {
  id: string;
  key: Uint8Array;
}

// The secret a handshake proves: the password's code (for a login), or a device.
export type LinkSecret = { code: string } | { device: Device };

// The server refused the secret (a wrong password, a removed device).
export class SecretRefused extends Error {}

// The server holds back this sender after too many wrong tries; for how many seconds when said.
export class HeldBack extends Error {
  constructor(readonly retryAfter?: number) {
    super('held back');
  }
}

export class UnknownSession extends Error {}

export interface SealedRequest {
  method: 'GET' | 'POST';
  path: string;
  type?: string;
  body?: Uint8Array | Blob;
}

export interface SealedAnswer {
  status: number;
  type: string;
  headers: Record<string, string>;
  // The bytes as a Blob (a file to keep or show).
  readonly body: Blob;
  // The bytes as text (a JSON answer): decoded where they are, without a round trip through a
  // Blob, which the browser keeps outside the page.
  text(): Promise<string>;
}

const encoder = new TextEncoder();
const decoder = new TextDecoder();
// Answers are gathered into a Blob every few MiB, so the page's own memory stays bounded while
// the browser keeps the file's bytes.
const answerGatherBytes = 4 * 1024 * 1024;

export class LinkSession {
  private counter = 0;

  constructor(
    readonly id: string,
    readonly keys: LinkKeys,
  ) {}

  // Every call and every live channel takes the next counter.
  next(): number {
    return ++this.counter;
  }
}

function retryAfterOf(value: unknown): number | undefined {
  return typeof value === 'number' && Number.isInteger(value) && value > 0 ? value : undefined;
}

async function jsonOf(response: Response): Promise<Record<string, unknown>> {
  try {
    const value = JSON.parse(await response.text()) as unknown;
    if (typeof value === 'object' && value !== null) return value as Record<string, unknown>;
  } catch {
    // below
  }
  throw new LinkError(`${response.url}: not a JSON object`);
}

export async function fetchOffer(origin: string, fetchImpl: typeof fetch): Promise<LinkOffer | null> {
  const response = await fetchImpl(origin + '/link/info', { method: 'POST' });
  if (response.status === 404) return null;
  if (!response.ok) throw new LinkError(`/link/info: HTTP ${response.status}`);
  const offer = await jsonOf(response);
  if (typeof offer.version !== 'number' || typeof offer.node !== 'string') throw new LinkError('/link/info: no offer');
  return { version: offer.version, node: offer.node, secureOnly: offer.secureOnly === true };
}

async function postJson(origin: string, path: string, value: unknown, fetchImpl: typeof fetch) {
  return fetchImpl(origin + path, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify(value),
  });
}

// The address as the server names it from the Host header: always "http://" (a page reached over
// HTTPS comes through a TLS proxy that passes the Host on), the default port left out.
export function originKeyOf(origin: string): string {
  return 'http://' + new URL(origin).host;
}

// The handshake: hello with our share, the server's share back, then our confirmation, and the
// server's checked before anything sealed is sent.
export async function openSession(
  origin: string,
  offer: LinkOffer,
  secret: LinkSecret,
  fetchImpl: typeof fetch,
): Promise<LinkSession> {
  const device = 'device' in secret ? secret.device.id : '';
  const prs = 'device' in secret ? deviceSecret(secret.device.key) : passwordSecret(secret.code);
  const sid = randomBytes(16);
  const initiator = new CpaceInitiator(prs, channelIdentifier(offer.node, originKeyOf(origin), device), sid);
  const hello: Record<string, string> = { sid: toBase64Url(sid), ya: toBase64Url(initiator.share) };
  if (device !== '') hello.device = device;
  const helloAnswer = await postJson(origin, '/link/hello', hello, fetchImpl);
  if (helloAnswer.status === 429) throw new HeldBack(retryAfterOf((await jsonOf(helloAnswer)).retryAfter));
  if (!helloAnswer.ok) throw new LinkError(`/link/hello: HTTP ${helloAnswer.status}`);
  const { session, yb } = await jsonOf(helloAnswer);
  if (typeof session !== 'string' || session.length !== sessionIdLength || typeof yb !== 'string')
    throw new LinkError('/link/hello: no session');
  let keys: LinkKeys;
  try {
    keys = deriveLinkKeys(initiator.finish(fromBase64Url(yb)), sid);
  } catch (error) {
    throw error instanceof HandshakeError ? error : new LinkError('/link/hello: a share that is no Base64url');
  }
  const confirm = await postJson(origin, '/link/confirm', { session, ta: toBase64Url(clientConfirmation(keys, sid)) }, fetchImpl);
  if (confirm.status === 403) {
    const retryAfter = retryAfterOf((await jsonOf(confirm)).retryAfter);
    throw retryAfter === undefined ? new SecretRefused('refused') : new HeldBack(retryAfter);
  }
  if (!confirm.ok) throw new LinkError(`/link/confirm: HTTP ${confirm.status}`);
  const { tb } = await jsonOf(confirm);
  // A server that does not hold the secret cannot make this tag; nothing sealed goes to it.
  if (typeof tb !== 'string' || !sameTag(fromBase64Url(tb), serverConfirmation(keys, sid)))
    throw new HandshakeError('the server did not prove the secret');
  return new LinkSession(session, keys);
}

// The request's plaintext (its line, then the body) in frames of 64 KiB, the last one final.
async function sealRequest(session: LinkSession, counter: number, request: SealedRequest): Promise<Blob> {
  const sealer = new FrameSealer(session.keys.clientToServer, session.keys.noncePrefixClient, session.id, counter, 'call');
  const head: Record<string, string> = { method: request.method, path: request.path };
  if (request.type !== undefined) head.type = request.type;
  const parts: BlobPart[] = [encoder.encode(session.id), be64(counter) as Uint8Array<ArrayBuffer>];
  let pending = encoder.encode(JSON.stringify(head) + '\n');
  const body = request.body ?? new Uint8Array(0);
  const size = body instanceof Blob ? body.size : body.length;
  for (let offset = 0; ; ) {
    // Fill the frame from the body, one slice of a Blob read at a time.
    const wanted = Math.min(framePlainBytes - pending.length, size - offset);
    if (wanted > 0) {
      const piece = body instanceof Blob ? new Uint8Array(await body.slice(offset, offset + wanted).arrayBuffer()) : body.subarray(offset, offset + wanted);
      pending = concatBytes(pending, piece);
      offset += wanted;
    }
    const final = offset >= size;
    parts.push(sealer.seal(pending, final) as Uint8Array<ArrayBuffer>);
    if (final) return new Blob(parts, { type: 'application/octet-stream' });
    pending = new Uint8Array(0);
  }
}

// The answer's frames as they arrive: each opened and checked before the next is read.
async function* answerPlaintext(response: Response, sealer: FrameSealer): AsyncGenerator<Uint8Array> {
  const reader = new FrameReader();
  const chunks: AsyncIterable<Uint8Array> | Iterable<Uint8Array> = response.body
    ? streamChunks(response.body)
    : [new Uint8Array(await response.arrayBuffer())];
  for await (const chunk of chunks) {
    for (const frame of reader.push(chunk)) yield sealer.open(frame).plain;
  }
  if (!sealer.finished || !reader.empty) throw new LinkError('an answer that ends without its final frame');
}

async function* streamChunks(stream: ReadableStream<Uint8Array>): AsyncGenerator<Uint8Array> {
  const reader = stream.getReader();
  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) return;
      yield value;
    }
  } finally {
    reader.releaseLock();
  }
}

export async function sealedCall(
  origin: string,
  session: LinkSession,
  request: SealedRequest,
  fetchImpl: typeof fetch,
): Promise<SealedAnswer> {
  const counter = session.next();
  // The session in the query too: the server judges it before it reads the body.
  const response = await fetchImpl(`${origin}/link/call?session=${encodeURIComponent(session.id)}`, {
    method: 'POST',
    headers: { 'content-type': 'application/octet-stream' },
    body: await sealRequest(session, counter, request),
  });
  if (response.status === 401) throw new UnknownSession('unknown session');
  if (!response.ok) throw new LinkError(`/link/call: HTTP ${response.status} ${await response.text()}`);
  const sealer = new FrameSealer(session.keys.serverToClient, session.keys.noncePrefixServer, session.id, counter, 'answer');
  let head: { status: number; type: string; headers: Record<string, string> } | undefined;
  let line = new Uint8Array(0);
  let body: Blob = new Blob([]);
  let parts: Uint8Array<ArrayBuffer>[] = [];
  let partBytes = 0;
  for await (let plain of answerPlaintext(response, sealer)) {
    if (!head) {
      line = concatBytes(line, plain);
      const end = line.indexOf(10);
      if (end < 0) continue;
      head = answerHead(line.subarray(0, end));
      plain = line.subarray(end + 1);
    }
    parts.push(plain as Uint8Array<ArrayBuffer>);
    partBytes += plain.length;
    if (partBytes >= answerGatherBytes) {
      body = new Blob([body, ...parts]);
      parts = [];
      partBytes = 0;
    }
  }
  if (!head) throw new LinkError('an answer without its head');
  const { type } = head;
  const gathered = body.size > 0 ? body : undefined;
  let whole: Blob | undefined;
  const answer: SealedAnswer = {
    ...head,
    get body() {
      return (whole ??= new Blob(gathered ? [gathered, ...parts] : parts, { type }));
    },
    async text() {
      if (gathered || whole) return answer.body.text();
      return decoder.decode(parts.length === 1 ? parts[0] : concatBytes(...parts));
    },
  };
  return answer;
}

function answerHead(bytes: Uint8Array) {
  let value: Record<string, unknown>;
  try {
    value = JSON.parse(decoder.decode(bytes)) as Record<string, unknown>;
  } catch {
    throw new LinkError('an answer head that is not JSON');
  }
  if (typeof value?.status !== 'number') throw new LinkError('an answer head without a status');
  const headers: Record<string, string> = {};
  if (typeof value.headers === 'object' && value.headers !== null)
    for (const [name, text] of Object.entries(value.headers)) if (typeof text === 'string') headers[name.toLowerCase()] = text;
  return { status: value.status, type: typeof value.type === 'string' ? value.type : '', headers };
}

// The live channel of a session: its address with a fresh counter and the tag, and the
// sealing of each message; a message that does not open closes the channel.
export function liveEndpoint(origin: string, session: LinkSession): LiveEndpoint {
  const counter = session.next();
  const incoming = new LiveSealer(session.keys, counter, 'server');
  const outgoing = new LiveSealer(session.keys, counter, 'client');
  const query = `session=${encodeURIComponent(session.id)}&n=${counter}&tag=${toBase64Url(liveTag(session.keys, counter))}`;
  return {
    url: `${origin.replace(/^http/, 'ws')}/ws?${query}`,
    binary: true,
    write: (text) => outgoing.seal(encoder.encode(text)),
    read(data) {
      if (!(data instanceof ArrayBuffer)) throw new LinkError('a live message that is not sealed');
      const text = decoder.decode(incoming.open(new Uint8Array(data)));
      return text === 'PONG' ? undefined : text;
    },
  };
}

// The link to one server: the session in use, opened again with the device key when the server
// has forgotten it (a restart, 12 h unused), once per call. A server that restarted has a new
// node id, which the handshake binds: a session opened again asks for the offer again first.
export class SecureLink {
  private session: Promise<LinkSession> | undefined;
  // The offer of the session in use is the one held; a new session asks for it anew.
  private offerStale = false;

  constructor(
    readonly origin: string,
    private offer: LinkOffer,
    private readonly fetchImpl: typeof fetch,
    public device: Device | undefined,
  ) {}

  // A login with the password's code: a session, then a device of this browser's own, whose key
  // opens the later sessions.
  async login(code: string, deviceName: string): Promise<Device> {
    const session = await openSession(this.origin, this.offer, { code }, this.fetchImpl);
    this.session = Promise.resolve(session);
    const answer = await sealedCall(
      this.origin,
      session,
      { method: 'POST', path: '/link/device', type: 'application/json', body: encoder.encode(JSON.stringify({ name: deviceName })) },
      this.fetchImpl,
    );
    let device: Device | undefined;
    try {
      const { id, key } = JSON.parse(await answer.text()) as { id?: unknown; key?: unknown };
      if (answer.status === 200 && typeof id === 'string' && typeof key === 'string') device = { id, key: fromBase64Url(key) };
    } catch {
      device = undefined;
    }
    if (!device || device.key.length !== 32) throw new LinkError(`/link/device: no device (${answer.status})`);
    this.device = device;
    return device;
  }

  private current(): Promise<LinkSession> {
    if (this.session) return this.session;
    const device = this.device;
    if (!device) return Promise.reject(new SecretRefused('no device key'));
    const opening = (async () => {
      if (this.offerStale) {
        // A server that no longer offers the link gets nothing: no fallback to the code.
        const offer = await fetchOffer(this.origin, this.fetchImpl);
        if (!offer) throw new LinkError('the server no longer offers the secure link');
        this.offer = offer;
        this.offerStale = false;
      }
      return openSession(this.origin, this.offer, { device }, this.fetchImpl);
    })();
    this.session = opening;
    opening.catch(() => {
      if (this.session === opening) this.session = undefined;
    });
    return opening;
  }

  // The session `used` is gone (or may be): the next call or channel opens a new one.
  private drop(used: Promise<LinkSession>) {
    if (this.session !== used) return;
    this.session = undefined;
    this.offerStale = true;
  }

  async call(request: SealedRequest): Promise<SealedAnswer> {
    const used = this.current();
    try {
      return await sealedCall(this.origin, await used, request, this.fetchImpl);
    } catch (error) {
      if (!(error instanceof UnknownSession)) throw error;
      // Calls under way together open one new session between them.
      this.drop(used);
      return sealedCall(this.origin, await this.current(), request, this.fetchImpl);
    }
  }

  // A channel of the session in use. A browser does not tell why a WebSocket failed, so a channel
  // that fails gives up its session: the next attempt opens a new one if the server forgot it.
  async live(): Promise<LiveEndpoint> {
    const used = this.current();
    return { ...liveEndpoint(this.origin, await used), failed: () => this.drop(used) };
  }
}
