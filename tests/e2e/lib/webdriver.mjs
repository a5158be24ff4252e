// A small W3C WebDriver client over fetch, enough to drive the app through
// WebKitWebDriver.

export class WebDriverError extends Error {
  constructor(status, body) {
    const value = body && body.value;
    super(`WebDriver ${status}: ${value && value.error ? `${value.error}: ${value.message}` : JSON.stringify(body)}`);
    this.status = status;
    this.value = value;
  }
}

export class WebDriver {
  constructor(base) {
    this.base = base; // "http://127.0.0.1:PORT"
    this.session = null;
  }

  async request(method, path, body) {
    const res = await fetch(this.base + path, {
      method,
      headers: body === undefined ? {} : { "content-type": "application/json; charset=utf-8" },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(120_000),
    });
    const text = await res.text();
    let parsed;
    try {
      parsed = text ? JSON.parse(text) : {};
    } catch {
      parsed = { value: { error: "unreadable answer", message: text } };
    }
    if (!res.ok) throw new WebDriverError(res.status, parsed);
    return parsed.value;
  }

  sessionPath(path) {
    if (!this.session) throw new Error("no WebDriver session");
    return `/session/${this.session}${path}`;
  }

  async status() {
    return this.request("GET", "/status");
  }

  async newSession(capabilities) {
    const value = await this.request("POST", "/session", { capabilities: { alwaysMatch: capabilities } });
    this.session = value.sessionId;
    return value;
  }

  async deleteSession() {
    if (!this.session) return;
    try {
      await this.request("DELETE", this.sessionPath(""));
    } finally {
      this.session = null;
    }
  }

  // Runs `script` (a function body) in the page and gives its return value.
  execute(script, ...args) {
    return this.request("POST", this.sessionPath("/execute/sync"), { script, args });
  }

  // Runs `script`; the page answers by calling arguments[arguments.length - 1].
  executeAsync(script, ...args) {
    return this.request("POST", this.sessionPath("/execute/async"), { script, args });
  }

  windowRect() {
    return this.request("GET", this.sessionPath("/window/rect"));
  }

  setWindowRect(rect) {
    return this.request("POST", this.sessionPath("/window/rect"), rect);
  }

  title() {
    return this.request("GET", this.sessionPath("/title"));
  }

  url() {
    return this.request("GET", this.sessionPath("/url"));
  }

  setTimeouts(timeouts) {
    return this.request("POST", this.sessionPath("/timeouts"), timeouts);
  }
}
