'use strict'
// Stores every accepted message once per distinct recipient (a repeated RCPT TO gets one
// copy, as with Postfix and Exim) as DIR/<local part>/new/<transaction id>.<n>, DIR from
// config/interop_mail. Each copy begins with a Delivered-To line naming its envelope
// recipient, followed by the message as Haraka holds it (its Received line first) with
// CR LF line ends; it is written under tmp/ and then renamed, so no reader sees it half done.

const fs = require('node:fs')
const path = require('node:path')

exports.register = function () {
  this.dir = this.config.get('interop_mail')
}

exports.hook_queue = function (next, connection) {
  const txn = connection.transaction
  const rcpts = [...new Set(txn.rcpt_to.map((r) => r.address().toLowerCase()))]
  const store = (i) => {
    if (i === rcpts.length) return next(OK, `stored for ${rcpts.length} recipient(s)`)
    const rcpt = rcpts[i]
    const folder = path.join(this.dir, rcpt.replace(/@.*$/, ''))
    const name = `${txn.uuid}.${i}`
    const tmp = path.join(folder, 'tmp', name)
    const done = path.join(folder, 'new', name)
    try {
      fs.mkdirSync(path.dirname(tmp), { recursive: true })
      fs.mkdirSync(path.dirname(done), { recursive: true })
    } catch (err) {
      return next(DENYSOFT, `cannot store for ${rcpt}: ${err.message}`)
    }
    const out = fs.createWriteStream(tmp)
    out.on('error', (err) => next(DENYSOFT, `cannot store for ${rcpt}: ${err.message}`))
    out.on('finish', () => {
      try {
        fs.renameSync(tmp, done)
      } catch (err) {
        return next(DENYSOFT, `cannot store for ${rcpt}: ${err.message}`)
      }
      connection.loginfo(this, `stored for ${rcpt} as ${done}`)
      store(i + 1)
    })
    out.write(`Delivered-To: ${rcpt}\r\n`)
    txn.message_stream.pipe(out, { line_endings: '\r\n' })
  }
  store(0)
}
