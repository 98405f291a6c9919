// Draws the fleet's report from the runs embedded as JSON in #fleet-data.
// Everything taken from the reports goes into the page as text, never markup.
(function () {
    'use strict';

    const errorList = document.getElementById('errors');
    function showError(text) {
        const li = document.createElement('li');
        li.textContent = text;
        errorList.appendChild(li);
        document.body.dataset.errors = String(errorList.children.length);
    }
    window.addEventListener('error', (e) => showError('script error: ' + e.message));

    const runs = JSON.parse(document.getElementById('fleet-data').textContent);
    const colors = ['#1f77b4', '#d62728', '#2ca02c', '#ff7f0e', '#9467bd', '#8c564b', '#17becf'];
    const dashes = [[], [8, 4], [2, 3], [12, 3, 2, 3], [4, 4]];
    const many = runs.length > 1;
    let expected = 0;
    let drawn = 0;

    function el(tag, text, cls) {
        const e = document.createElement(tag);
        if (text !== undefined && text !== null) e.textContent = String(text);
        if (cls) e.className = cls;
        return e;
    }
    function num(v) {
        return typeof v === 'number' && isFinite(v) ? v : null;
    }
    function fixed(v, digits) {
        return num(v) === null ? '-' : v.toFixed(digits);
    }
    function count(v) {
        return num(v) === null ? '-' : v.toLocaleString('en-US');
    }
    function runLabel(run, text) {
        return many ? run.name + ': ' + text : text;
    }
    function start(run) {
        const r = run.report;
        if (num(r.started_at) !== null) return Math.floor(r.started_at);
        const s = Array.isArray(r.series) ? r.series : [];
        return s.length ? s[0].t : 0;
    }

    // Seconds since each run's start on one x axis, so that runs overlay.
    function timeTable(metrics) {
        let seconds = 0;
        for (const run of runs) {
            const s = Array.isArray(run.report.series) ? run.report.series : [];
            if (s.length) seconds = Math.max(seconds, s[s.length - 1].t - start(run) + 1);
        }
        const xs = Array.from({ length: seconds }, (_, i) => i);
        const data = [xs];
        const series = [{ label: 'seconds' }];
        runs.forEach((run, r) => {
            const t0 = start(run);
            const s = Array.isArray(run.report.series) ? run.report.series : [];
            metrics.forEach((m, k) => {
                const ys = new Array(seconds).fill(null);
                for (const sample of s) {
                    const i = sample.t - t0;
                    if (i >= 0 && i < seconds) ys[i] = num(m.value(sample));
                }
                data.push(ys);
                series.push({
                    label: runLabel(run, m.label),
                    stroke: colors[k % colors.length],
                    dash: dashes[r % dashes.length],
                    width: 1.5,
                    spanGaps: false,
                });
            });
        });
        return { data, series };
    }

    function chart(parent, title, table, opts) {
        const box = el('div', null, 'chart');
        box.appendChild(el('h3', title));
        parent.appendChild(box);
        expected += 1;
        let counted = false;
        const width = Math.max(420, Math.min(640, (document.body.clientWidth - 72) / 2));
        const options = Object.assign(
            {
                width: width,
                height: 240,
                series: table.series,
                axes: [{ label: opts.xLabel || 'seconds since start' }, { label: opts.yLabel, size: 70 }],
                scales: { x: { time: false } },
                hooks: {
                    draw: [
                        (u) => {
                            if (opts.onDraw) opts.onDraw(u);
                            if (!counted) {
                                counted = true;
                                drawn += 1;
                                if (drawn === expected) {
                                    // How long the page took to be read, parsed and drawn.
                                    document.body.dataset.drawnMs = String(Math.round(performance.now()));
                                    document.body.dataset.drawn = drawn + ' charts';
                                }
                            }
                        },
                    ],
                },
            },
            opts.uplot || {}
        );
        return new uPlot(options, table.data, box);
    }

    // A vertical line where each run's ramp ended.
    function rampMarks(u) {
        const ctx = u.ctx;
        runs.forEach((run, r) => {
            const ramp = num(run.report.ramp_seconds);
            if (ramp === null) return;
            const startAt = num(run.report.started_at);
            const offset = startAt === null ? 0 : startAt - Math.floor(startAt);
            const x = u.valToPos(ramp + offset, 'x', true);
            if (!(x >= u.bbox.left && x <= u.bbox.left + u.bbox.width)) return;
            ctx.save();
            ctx.strokeStyle = '#888';
            ctx.setLineDash(dashes[r % dashes.length].length ? dashes[r % dashes.length] : [3, 3]);
            ctx.beginPath();
            ctx.moveTo(x, u.bbox.top);
            ctx.lineTo(x, u.bbox.top + u.bbox.height);
            ctx.stroke();
            ctx.fillStyle = '#555';
            ctx.font = 11 * devicePixelRatio + 'px sans-serif';
            ctx.fillText(runLabel(run, 'ramp end'), x + 4, u.bbox.top + 12 * devicePixelRatio * (r + 1));
            ctx.restore();
        });
    }

    // The three latency histograms: non-empty buckets as points, both axes log.
    function histogramTable(key) {
        const values = new Set();
        for (const run of runs) for (const [ms] of run.latency[key]) values.add(ms);
        const xs = Array.from(values).sort((a, b) => a - b);
        const at = new Map(xs.map((x, i) => [x, i]));
        const data = [xs];
        const series = [{ label: 'ms' }];
        runs.forEach((run, r) => {
            const ys = new Array(xs.length).fill(null);
            for (const [ms, n] of run.latency[key]) ys[at.get(ms)] = n;
            data.push(ys);
            series.push({
                label: runLabel(run, 'count'),
                stroke: colors[r % colors.length],
                dash: dashes[r % dashes.length],
                width: 1,
                spanGaps: true,
                points: { show: true, size: 4 },
            });
        });
        return { data, series };
    }

    function table(parent, head, rows) {
        const t = el('table', null, 'data');
        const thead = el('thead');
        const tr = el('tr');
        for (const h of head) tr.appendChild(el('th', h));
        thead.appendChild(tr);
        t.appendChild(thead);
        const tbody = el('tbody');
        for (const row of rows) {
            const r = el('tr');
            row.forEach((cell, i) => {
                if (cell && typeof cell === 'object') r.appendChild(el(i === 0 ? 'th' : 'td', cell.text, cell.cls));
                else r.appendChild(el(i === 0 ? 'th' : 'td', cell));
            });
            tbody.appendChild(r);
        }
        t.appendChild(tbody);
        parent.appendChild(t);
    }

    // The scenario's named messages: a chart of each over time, and a table.
    function drawMessages(charts, summary, names) {
        const messages = [];
        for (const run of runs) {
            const list = Array.isArray(run.report.messages) ? run.report.messages : [];
            for (const m of list) if (m && typeof m.name === 'string' && !messages.includes(m.name)) messages.push(m.name);
        }
        if (messages.length === 0) return;
        const of = (s, name, key) => {
            const m = s.messages && typeof s.messages === 'object' ? s.messages[name] : undefined;
            return m ? m[key] : null;
        };
        for (const name of messages) {
            chart(charts, 'Message ' + name + ' per second', timeTable([
                { label: name + ' sent', value: (s) => of(s, name, 'sent') },
                { label: name + ' answered', value: (s) => of(s, name, 'answered') },
                { label: name + ' timed out', value: (s) => of(s, name, 'timed_out') },
                { label: name + ' not sent', value: (s) => of(s, name, 'not_sent') },
            ]), { yLabel: 'per second' });
        }
        const rows = [];
        for (const name of messages) {
            const find = (run) => (Array.isArray(run.report.messages) ? run.report.messages : []).find((m) => m && m.name === name) || {};
            for (const [label, key] of [['sent', 'sent'], ['answered', 'answered'], ['timed out', 'timed_out'], ['not sent', 'not_sent']])
                rows.push([{ text: name + ', ' + label, cls: 'text' }, ...runs.map((run) => count(find(run)[key]))]);
            for (const p of ['p50', 'p99', 'max'])
                rows.push([{ text: name + ', answer ' + p + ' (ms)', cls: 'text' }, ...runs.map((run) => {
                    const h = find(run).latency_us || {};
                    return h.count ? fixed(h[p] / 1000, 3) : '-';
                })]);
        }
        table(summary, ['message', ...names], rows);
    }

    function draw() {
        const names = runs.map((r) => r.name);
        document.title = 'velkor-fleet report: ' + names.join(', ');
        const header = document.getElementById('runs');
        header.textContent = (many ? 'Runs overlaid (solid, dashed, dotted, …): ' : 'Run: ') + names.join(', ');

        const charts = document.getElementById('charts');
        const overTime = [
            {
                title: 'Terminals over time',
                y: 'terminals',
                metrics: [
                    { label: 'logged in', value: (s) => s.logged_in },
                    { label: 'connecting', value: (s) => s.connecting },
                    { label: 'waiting to retry', value: (s) => s.waiting },
                ],
                onDraw: rampMarks,
            },
            {
                title: 'Logins, drops, reconnects per second',
                y: 'per second',
                metrics: [
                    { label: 'logins', value: (s) => s.logins },
                    { label: 'drops', value: (s) => s.drops },
                    { label: 'reconnects', value: (s) => s.reconnects },
                    { label: 'failed connects', value: (s) => s.failed_connects },
                ],
            },
            {
                title: 'Bytes per second',
                y: 'bytes per second',
                metrics: [
                    { label: 'in', value: (s) => s.bytes_in },
                    { label: 'out', value: (s) => s.bytes_out },
                ],
            },
            {
                title: 'Latency per second (ms)',
                y: 'ms',
                metrics: [
                    { label: 'connect p50', value: (s) => s.connect_p50_ms },
                    { label: 'connect p99', value: (s) => s.connect_p99_ms },
                    { label: 'reply p50', value: (s) => s.reply_p50_ms },
                    { label: 'reply p99', value: (s) => s.reply_p99_ms },
                ],
            },
        ];
        for (const c of overTime) chart(charts, c.title, timeTable(c.metrics), { yLabel: c.y, onDraw: c.onDraw });

        const histograms = document.getElementById('histograms');
        const kinds = [
            ['connect', 'Connect latency'],
            ['first_byte', 'Login to first byte'],
            ['reply', 'Burst end to reply'],
        ];
        for (const [key, title] of kinds) {
            chart(histograms, title + ' (samples per 1/8 octave, log axes)', histogramTable(key), {
                xLabel: 'ms',
                yLabel: 'samples',
                uplot: { scales: { x: { time: false, distr: 3 }, y: { distr: 3 } } },
            });
        }

        const summary = document.getElementById('summary');
        const rows = [
            ['terminals', (r) => count(r.terminals)],
            ['device numbers', (r) => r.first + ' .. ' + r.last],
            ['shard', (r) => r.shard],
            ['started', (r) => (num(r.started_at) === null ? '-' : new Date(r.started_at * 1000).toISOString())],
            ['logged in at least once', (r) => count(r.logged_in_once)],
            ['peak logged in at once', (r) => count(r.peak_logged_in)],
            ['logins', (r) => count(r.logins)],
            ['failed connects', (r) => count(r.failed_connects)],
            ['drops', (r) => count(r.drops)],
            ['reconnects', (r) => count(r.reconnects)],
            ['bytes in', (r) => count(r.bytes_in)],
            ['bytes out', (r) => count(r.bytes_out)],
            ['replies sent', (r) => count(r.replies_sent)],
            ['not sent', (r) => count(r.not_sent)],
            ['ramp (s)', (r) => fixed(r.ramp_seconds, 3)],
            ['ramp CPU (s)', (r) => fixed(r.ramp_cpu_seconds, 3)],
        ];
        table(summary, ['', ...names], rows.map(([name, f]) => [name, ...runs.map((run) => f(run.report))]));
        const latencyRows = [];
        for (const [key, title] of kinds) {
            for (const p of ['count', 'p50', 'p95', 'p99', 'max']) {
                latencyRows.push([
                    title + (p === 'count' ? ', samples' : ', ' + p + ' (ms)'),
                    ...runs.map((run) => {
                        const h = (run.report.latency_us || {})[key] || {};
                        if (p === 'count') return count(h.count);
                        return h.count ? fixed(h[p] / 1000, 3) : '-';
                    }),
                ]);
            }
        }
        table(summary, ['latency', ...names], latencyRows);
        drawMessages(charts, summary, names);

        const options = document.getElementById('options');
        const keys = [];
        for (const run of runs) {
            const o = run.report.options;
            if (o && typeof o === 'object') for (const k of Object.keys(o)) if (!keys.includes(k)) keys.push(k);
        }
        if (keys.length === 0) options.appendChild(el('p', 'The reports do not name their options.', 'none'));
        else
            table(options, ['option', ...names], keys.map((k) => [k, ...runs.map((run) => {
                const o = run.report.options || {};
                const v = o[k];
                return v === undefined ? '-' : { text: typeof v === 'string' ? v : JSON.stringify(v), cls: 'text' };
            })]));

        const verdicts = document.getElementById('thresholds');
        let any = false;
        for (const run of runs) {
            const t = run.report.thresholds;
            if (!Array.isArray(t) || t.length === 0) continue;
            any = true;
            if (many) verdicts.appendChild(el('h3', run.name));
            table(verdicts, ['threshold', 'measured', 'verdict'], t.map((v) => [
                { text: v.text, cls: 'text' },
                num(v.measured) === null ? '-' : v.measured + (v.unit ? ' ' + v.unit : ''),
                v.pass === true ? { text: 'pass', cls: 'pass' } : { text: 'FAIL', cls: 'fail' },
            ]));
        }
        if (!any) verdicts.appendChild(el('p', 'No thresholds were given.', 'none'));
    }

    try {
        draw();
    } catch (e) {
        showError('script error: ' + (e && e.message ? e.message : String(e)));
    }
})();
