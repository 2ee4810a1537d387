// The benchmark's npm-library peer: a presence tool written the usual Node way, measured beside
// Brightrelay's waiting figures for its own cost while it waits. At its start it connects to
// Discord with a general Discord RPC client library (@xhayper/discord-rpc) and keeps the
// connection; every 2 s it lists the processes with ps-list (which runs ps) and looks for
// Kel_Nordvale.exe by the file name of a process's first argument; when the game is there it sets
// an activity, and it clears it once the game is gone. Usage: node peer.mjs APPLICATION_ID
import { Client } from "@xhayper/discord-rpc";
import psList from "ps-list";

const GAME = "kel_nordvale.exe";
const clientId = process.argv[2];
const client = new Client({ clientId, transport: { type: "ipc" } });
let shownFor = 0;

function isGame(processInfo) {
  const first = (processInfo.cmd || "").split(" ")[0];
  return first.split(/[\\/]/).pop().toLowerCase() === GAME;
}

async function look() {
  const game = (await psList()).find(isGame);
  if (game && shownFor !== game.pid && client.user) {
    shownFor = game.pid;
    await client.user.setActivity({ details: "Playing", startTimestamp: new Date() }, game.pid);
  } else if (!game && shownFor !== 0 && client.user) {
    await client.user.clearActivity(shownFor);
    shownFor = 0;
  }
}

client.on("ready", () => console.log("ready"));
try {
  await client.login();
} catch (error) {
  console.error("login: " + error.message);
}
setInterval(() => look().catch((error) => console.error("look: " + error.message)), 2000);
