// The server's API as the page speaks it: the base address is the page's origin, which is also
// the cipher's key text. POST routes and file downloads carry the code in the "auth_code"
// header; only the live channel carries it in the query, as the protocol asks.
import { WireCipher, authCodeOf } from './cipher';
import type { Kind } from './records';

export interface ResultEnvelope {
  success: boolean;
  message: string;
  data: unknown;
  // A refused /auth while this address is held back: the seconds until it is heard again.
  retryAfter?: number;
}

// The server refused our code: the page must log in again.
export class AuthError extends Error {
  constructor() {
    super('AuthError');
  }
}

export class ProtocolError extends Error {}

// Held back: refused without being judged, after too many wrong tries from this address; the
// server says for how many seconds more when it knows.
export type LoginAnswer = 'accepted' | 'wrong' | { heldBack: true; retryAfter?: number };

// The answer /auth gives a sender it holds back (data stays false for older clients).
const heldBackMessage = 'held back';
export const uploadChunkSize = 1024 * 1024;
const codeKey = 'plenk.authCode';

// The login code lives for the browser's session (sessionStorage) unless the user asked this
// device to keep it (localStorage); never in both.
function storageOf(kind: 'localStorage' | 'sessionStorage'): Storage | undefined {
  try {
    return globalThis[kind];
  } catch {
    return undefined;
  }
}

function storedCode(): string {
  return storageOf('sessionStorage')?.getItem(codeKey) ?? storageOf('localStorage')?.getItem(codeKey) ?? '';
}

function storeCode(code: string, keep: boolean) {
  const [kept, dropped] = keep ? ['localStorage', 'sessionStorage'] as const : ['sessionStorage', 'localStorage'] as const;
  storageOf(dropped)?.removeItem(codeKey);
  if (code !== '') storageOf(kept)?.setItem(codeKey, code);
  else storageOf(kept)?.removeItem(codeKey);
}

export class Api {
  readonly cipher: WireCipher;
  private code: string;

  constructor(
    readonly origin: string,
    readonly nodeId: string,
    private readonly fetchImpl: typeof fetch = (...args) => fetch(...args),
  ) {
    this.cipher = new WireCipher(origin);
    this.code = storedCode();
  }

  get authCode(): string {
    return this.code;
  }

  private remember(code: string, keep: boolean) {
    this.code = code;
    storeCode(code, keep);
  }

  // "退出登录": the code is gone from this page and from the browser's storage.
  forget() {
    this.remember('', false);
  }

  private async post(path: string, body: BodyInit, headers: Record<string, string> = {}): Promise<ResultEnvelope> {
    const response = await this.fetchImpl(this.origin + path, {
      method: 'POST',
      headers: { auth_code: this.code, ...headers },
      body,
    });
    if (!response.ok) throw new ProtocolError(`${path}: HTTP ${response.status}`);
    return this.openEnvelope(await response.text());
  }

  openEnvelope(text: string): ResultEnvelope {
    const value = JSON.parse(this.cipher.decrypt(text)) as Record<string, unknown>;
    if (typeof value !== 'object' || value === null || typeof value.success !== 'boolean' || typeof value.message !== 'string')
      throw new ProtocolError('not a result envelope');
    const envelope: ResultEnvelope = { success: value.success, message: value.message, data: value.data ?? null };
    const { retryAfter } = value;
    if (typeof retryAfter === 'number' && Number.isInteger(retryAfter) && retryAfter > 0) envelope.retryAfter = retryAfter;
    return envelope;
  }

  private postJson(path: string, data: unknown) {
    return this.post(path, this.cipher.encrypt(JSON.stringify(data ?? null)), { 'content-type': 'text/plain' });
  }

  // A record action. Raises AuthError when the code is refused; every other failure (transport,
  // decoding, an action error) is a ProtocolError.
  async request(kind: Kind, action: string, params: unknown = null): Promise<unknown> {
    const envelope = await this.postJson(`/api/${encodeURIComponent(this.nodeId)}/${kind}/${action}`, params);
    this.checkEnvelope(envelope);
    return envelope.data;
  }

  async info(): Promise<string> {
    const response = await this.fetchImpl(this.origin + '/info', { method: 'POST' });
    return response.text();
  }

  // Checks a password with /auth and keeps its code when the server takes it: for this
  // browser session, or on this device when `keep`.
  async login(password: string, keep = false): Promise<LoginAnswer> {
    const code = authCodeOf(password);
    const envelope = await this.postJson('/auth', code);
    if (envelope.data === true) {
      this.remember(code, keep);
      return 'accepted';
    }
    if (envelope.message !== heldBackMessage) return 'wrong';
    return envelope.retryAfter === undefined ? { heldBack: true } : { heldBack: true, retryAfter: envelope.retryAfter };
  }

  // The bytes of a file under the server's data folder. The code goes in a header (a POST),
  // never into an address that a browser keeps in its history or hands to another tab.
  async fetchFile(segments: string[]): Promise<Blob> {
    const path = segments.map(encodeURIComponent).join('/');
    const response = await this.fetchImpl(`${this.origin}/${path}`, { method: 'POST', headers: { auth_code: this.code } });
    if (!response.ok) throw new ProtocolError(`${path}: HTTP ${response.status}`);
    return response.blob();
  }

  liveUrl(): string {
    return `${this.origin.replace(/^http/, 'ws')}/ws?auth_code=${this.code}`;
  }

  private checkEnvelope(envelope: ResultEnvelope) {
    if (envelope.success) return;
    if (envelope.message === 'AuthError') throw new AuthError();
    throw new ProtocolError(envelope.message);
  }

  // Sends a file in chunks, one request after the other; the first chunk (index 0) starts the
  // file anew on the server. Reports whole percents.
  async upload(taskId: string, file: Blob & { name: string }, onProgress: (percent: number) => void) {
    for (const value of [taskId, file.name])
      if (/[\r\n]/.test(value)) throw new ProtocolError('a line break in an upload field');
    let sent = 0;
    for (let index = 0; index === 0 || sent < file.size; ++index) {
      const chunk = file.slice(sent, Math.min(file.size, sent + uploadChunkSize));
      if (index === 0) onProgress(0);
      sent += chunk.size;
      const percent = file.size > 0 ? Math.min(100, Math.floor((sent * 100) / file.size)) : 100;
      const boundary = '----plenk' + Math.random().toString(16).slice(2) + Date.now().toString(16);
      const head =
        `--${boundary}\r\n` +
        'Content-Disposition: form-data; name="file"\r\n' +
        'Content-Type: application/octet-stream\r\n' +
        `index: ${index}\r\n` +
        `path: ${taskId}\r\n` + // part header values go as UTF-8, as the desktop sends them
        `file: ${file.name}\r\n` +
        'basePath: uploads\r\n' +
        `progress: ${percent}\r\n\r\n`;
      const body = new Blob([head, chunk, `\r\n--${boundary}--\r\n`]);
      this.checkEnvelope(await this.post('/file/upload', body, { 'content-type': `multipart/form-data; boundary=${boundary}` }));
      onProgress(percent);
      if (file.size === 0) break;
    }
  }

  async removeFile(taskId: string, name: string) {
    this.checkEnvelope(await this.postJson('/file/remove', { path: taskId, file: name, basePath: 'uploads' }));
  }
}
