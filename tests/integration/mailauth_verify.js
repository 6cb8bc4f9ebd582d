// Verifies the DKIM signatures of a stored message with mailauth (a verifier written by
// others), the key records coming from a JSON file instead of DNS.
//   node mailauth_verify.js MAILAUTH_FOLDER MESSAGE_FILE RECORDS_JSON
// Prints one line per signature: its status ("pass", "fail", "neutral", ...), algorithm and
// domain, as JSON.
'use strict';
const fs = require('fs');
const path = require('path');

const [folder, messageFile, recordsFile] = process.argv.slice(2);
const { dkimVerify } = require(path.join(folder, 'node_modules', 'mailauth', 'lib', 'dkim', 'verify'));
const records = JSON.parse(fs.readFileSync(recordsFile, 'utf8'));

const resolver = async (name, type) => {
    const key = name.replace(/\.$/, '').toLowerCase();
    if (type !== 'TXT' || !(key in records)) {
        const error = new Error('no record for ' + name);
        error.code = 'ENOTFOUND';
        throw error;
    }
    return [[records[key]]];
};

dkimVerify(fs.readFileSync(messageFile), { resolver }).then(
    result => {
        for (const r of result.results)
            console.log(JSON.stringify({ status: r.status.result, algorithm: r.algo, domain: r.signingDomain,
                                         comment: r.status.comment || '' }));
    },
    error => {
        console.error(error.stack || String(error));
        process.exit(2);
    });
