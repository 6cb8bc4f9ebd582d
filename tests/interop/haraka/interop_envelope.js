'use strict'
// The envelope rules of the interop servers: RCPT TO is accepted (250) only for the
// addresses listed in config/interop_known, any other recipient is refused with 550. The
// client's reverse lookup is answered here, so that no DNS query leaves the machine.

exports.register = function () {
  this.known = new Set(this.config.get('interop_known', 'list').map((a) => a.toLowerCase()))
}

exports.hook_lookup_rdns = function (next) {
  next(OK, 'localhost')
}

exports.hook_rcpt = function (next, connection, params) {
  const rcpt = params[0].address().toLowerCase()
  if (this.known.has(rcpt)) return next(OK)
  next(DENY, `<${rcpt}>: recipient unknown`)
}
