// Reading a large directory answer, with the platform's own URL parser as the
// web view has it. Run with `npx vitest bench --run` in web/.
import { bench, describe } from 'vitest'
import { largeDirectoryText } from '../testing/largeDirectory'
import { parseAddressList, shuffle } from './addressList'

const ENTRIES = 5_000
const answerText = largeDirectoryText(ENTRIES)
const answer: unknown = JSON.parse(answerText)
// A reader that dropped entries would be timed on less than it names.
if (parseAddressList(answer).length !== ENTRIES) throw new Error(`the ${ENTRIES} entries did not all read`)

describe(`reading ${ENTRIES} entries (${(answerText.length / 1e6).toFixed(1)} million characters)`, () => {
  bench('JSON.parse of the body (the web view does this in response.json())', () => {
    JSON.parse(answerText)
  })
  bench('parseAddressList and shuffle', () => {
    shuffle(parseAddressList(answer))
  })
})
