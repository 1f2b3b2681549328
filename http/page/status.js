// The status page: signs in with an API token kept for this tab only (sessionStorage, gone when the
// tab closes), then asks the API every two seconds for the modems, the queue, the latest messages
// and the inbox.
'use strict';

const KEY = 'telmiraToken';
const PERIOD_MS = 2000;
let timer = null;
let rights = '';

function $(id) { return document.getElementById(id); }

function el(tag, attrs, ...children) {
  const node = document.createElement(tag);
  for (const [name, value] of Object.entries(attrs || {})) {
    if (name === 'class') node.className = value; else node.setAttribute(name, value);
  }
  for (const child of children) {
    node.append(child instanceof Node ? child : document.createTextNode(child == null ? '' : String(child)));
  }
  return node;
}

function token() { return sessionStorage.getItem(KEY) || ''; }

class Refused extends Error {}

async function api(method, path, body) {
  const options = { method, headers: { 'Authorization': 'Bearer ' + token() }, cache: 'no-store' };
  if (body !== undefined) {
    options.headers['Content-Type'] = 'application/json';
    options.body = JSON.stringify(body);
  }
  const response = await fetch(path, options);
  if (response.status === 401) throw new Refused('refused');
  const data = await response.json().catch(() => ({}));
  if (!response.ok) {
    const error = new Error(data.error ? data.error + (data.field ? ' (' + data.field + ')' : '') : response.statusText);
    error.status = response.status;
    throw error;
  }
  return data;
}

function showLogin(refused) {
  clearTimeout(timer);
  $('status').hidden = true;
  $('logout').hidden = true;
  $('who').textContent = '';
  $('login').hidden = false;
  $('login').classList.toggle('refused', refused);
  $('login-message').textContent = refused
    ? 'That token was refused. Paste a valid API token.'
    : 'Paste an API token (telmiractl token add NAME read makes one).';
  $('token').focus();
}

function when(text) {
  if (!text) return '';
  const date = new Date(text);
  return isNaN(date) ? text : date.toLocaleString();
}

function bars(signal) {
  // +CSQ 0..31 as five bars; none lit when it is not known.
  const lit = signal == null ? 0 : Math.min(5, Math.ceil(signal / 6.2));
  const box = el('span', { class: 'bars', title: signal == null ? 'signal not known' : 'signal ' + signal + '/31' });
  for (let i = 1; i <= 5; ++i) box.append(el('i', { class: i <= lit ? 'on' : '' }));
  box.dataset.bars = String(lit);
  return box;
}

function renderModems(modems) {
  const box = $('modems');
  box.replaceChildren();
  if (!modems.length) { box.append(el('p', { class: 'empty' }, 'No modems.')); return; }
  for (const m of modems) {
    const row = el('div', { class: 'modem', 'data-name': m.name, 'data-state': m.state },
      el('span', { class: 'name' }, m.name),
      el('span', {}, el('span', { class: 'state ' + m.state }, m.state), ' ', m.operator || ''),
      bars(m.signal),
      el('span', { class: 'detail' },
         (m.device || '') + (m.group ? ' · group ' + m.group : '') + ' · sent today ' + m.sent_today +
         ' · failed ' + m.failed));
    if (m.last_error) row.append(el('span', { class: 'error' }, m.last_error + ' (' + when(m.last_error_time) + ')'));
    box.append(row);
  }
}

function renderQueue(states) {
  const box = $('queue');
  box.replaceChildren();
  for (const [state, count] of Object.entries(states)) {
    box.append(el('span', { class: 'count', 'data-state': state }, el('b', {}, count), state));
  }
}

function renderMessages(messages) {
  const body = $('messages').tBodies[0];
  body.replaceChildren();
  if (!messages.length) body.append(el('tr', {}, el('td', { colspan: 7, class: 'empty' }, 'Nothing yet.')));
  for (const m of messages) {
    body.append(el('tr', { 'data-id': m.id, 'data-state': m.state },
      el('td', {}, m.id), el('td', {}, m.to),
      el('td', {}, el('span', { class: 'state ' + m.state, title: m.error || '' }, m.state)),
      el('td', {}, m.modem), el('td', {}, m.report_state), el('td', {}, when(m.updated)),
      el('td', { class: 'text' }, m.text)));
  }
}

function renderInbox(messages) {
  const body = $('inbox').tBodies[0];
  body.replaceChildren();
  if (!messages.length) body.append(el('tr', {}, el('td', { colspan: 5, class: 'empty' }, 'Nothing received.')));
  for (const m of messages) {
    body.append(el('tr', { 'data-id': m.id },
      el('td', {}, m.id), el('td', {}, m.from), el('td', {}, m.modem), el('td', {}, when(m.received)),
      el('td', { class: 'text' }, m.text)));
  }
}

async function refresh() {
  clearTimeout(timer);
  try {
    const [modems, queue, messages, inbox] = await Promise.all([
      api('GET', '/v1/modems'), api('GET', '/v1/queue'),
      api('GET', '/v1/messages?limit=20'), api('GET', '/v1/inbox')]);
    renderModems(modems.modems);
    renderQueue(queue.states);
    renderMessages(messages.messages);
    renderInbox(inbox.messages.slice(0, 20));
    $('offline').hidden = true;
    $('updated').textContent = 'updated ' + new Date().toLocaleTimeString();
    document.body.dataset.loaded = 'yes';
  } catch (error) {
    if (error instanceof Refused) { showLogin(true); return; }
    $('offline').hidden = error.status !== undefined;
    $('updated').textContent = error.status ? error.message : '';
  }
  timer = setTimeout(refresh, PERIOD_MS);
}

async function start() {
  if (!token()) { showLogin(false); return; }
  try {
    const me = await api('GET', '/v1/whoami');
    $('who').textContent = 'signed in as ' + me.name + ' (' + me.rights + ')';
    $('login').hidden = true;
    $('status').hidden = false;
    $('logout').hidden = false;
    rights = me.rights;
    $('send-card').hidden = me.rights === 'read';
    if (me.rights === 'send') { $('updated').textContent = 'this token may send but not read'; return; }
    refresh();
  } catch (error) {
    if (error instanceof Refused) showLogin(true);
    else { $('offline').hidden = false; timer = setTimeout(start, PERIOD_MS); }
  }
}

$('login-form').addEventListener('submit', (event) => {
  event.preventDefault();
  sessionStorage.setItem(KEY, $('token').value.trim());
  $('token').value = '';
  start();
});

$('logout').addEventListener('click', () => { sessionStorage.removeItem(KEY); showLogin(false); });

$('send-form').addEventListener('submit', async (event) => {
  event.preventDefault();
  const result = $('send-result');
  result.className = 'result';
  result.textContent = 'sending…';
  try {
    const answer = await api('POST', '/v1/messages', {
      to: $('send-to').value.split(/[\s,;]+/).filter(Boolean), text: $('send-text').value,
      flash: $('send-flash').checked, report: $('send-report').checked });
    result.textContent = 'queued as #' + answer.ids.join(', #');
    result.dataset.ids = answer.ids.join(',');
    $('send-text').value = '';
    if (rights !== 'send') refresh();
  } catch (error) {
    if (error instanceof Refused) { showLogin(true); return; }
    result.className = 'result error';
    result.textContent = error.message;
  }
});

start();
