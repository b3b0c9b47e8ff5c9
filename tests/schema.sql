-- Tables of the "audioserver" database as the console reads and writes
-- them (MariaDB). Loaded into a fresh database by the test fixture and by
-- scripts/testdb.sh; every table is dropped first, so loading it again
-- starts from empty tables.

DROP TABLE IF EXISTS task;
DROP TABLE IF EXISTS terminal;
DROP TABLE IF EXISTS terminalofgroup;
DROP TABLE IF EXISTS terminaloftask;
DROP TABLE IF EXISTS media;
DROP TABLE IF EXISTS mediaoftask;
DROP TABLE IF EXISTS serverplaystream;
DROP TABLE IF EXISTS serverbaseparam;
DROP TABLE IF EXISTS book_admin;

-- Broadcast tasks; the highest id is the newest.
CREATE TABLE task (
  taskid INT NOT NULL AUTO_INCREMENT,
  taskname VARCHAR(64) NOT NULL DEFAULT '',
  timelengthtype INT NOT NULL DEFAULT 0,
  timelength INT NOT NULL DEFAULT 0,
  prepower INT NOT NULL DEFAULT 0,
  datasendmodel INT NOT NULL DEFAULT 0,
  state INT NOT NULL DEFAULT 0,
  enddate DATE NULL,
  tasktype INT NOT NULL DEFAULT 0,
  PRIMARY KEY (taskid)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- Terminals, consoles included (a console's mac is "ff:ff:ff:ff:" and the
-- two bytes of its console number).
CREATE TABLE terminal (
  id INT NOT NULL AUTO_INCREMENT,
  terminalname VARCHAR(64) NOT NULL DEFAULT '',
  netstate INT NOT NULL DEFAULT 0,
  devicestate INT NOT NULL DEFAULT 0,
  taskstate INT NOT NULL DEFAULT 0,
  typeid INT NOT NULL DEFAULT 0,
  mac VARCHAR(32) NOT NULL DEFAULT '',
  PRIMARY KEY (id),
  KEY terminal_mac (mac)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- Membership of a terminal in a group (groupid is a serverplaystream.streamid).
CREATE TABLE terminalofgroup (
  terminalid INT NOT NULL,
  groupid INT NOT NULL,
  KEY terminalofgroup_terminal (terminalid)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- The terminals a task plays on.
CREATE TABLE terminaloftask (
  taskid INT NOT NULL,
  terminalid INT NOT NULL,
  KEY terminaloftask_task (taskid)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- Media; typeid is a type text such as 'mp3' or 'tts', or NULL.
CREATE TABLE media (
  id INT NOT NULL AUTO_INCREMENT,
  name VARCHAR(255) NOT NULL DEFAULT '',
  filename VARCHAR(255) NOT NULL DEFAULT '',
  typeid VARCHAR(16) NULL,
  PRIMARY KEY (id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- The media a task plays.
CREATE TABLE mediaoftask (
  mediaid INT NOT NULL,
  taskid INT NOT NULL,
  KEY mediaoftask_task (taskid)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- Terminal groups.
CREATE TABLE serverplaystream (
  streamid INT NOT NULL,
  name VARCHAR(64) NOT NULL DEFAULT '',
  PRIMARY KEY (streamid)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- The broadcast server's state, load figures, name, address, ports, limits.
CREATE TABLE serverbaseparam (
  workstate INT NOT NULL DEFAULT 0,
  currectconnectcount INT NOT NULL DEFAULT 0,
  taskcount INT NOT NULL DEFAULT 0,
  currentbandwidth INT NOT NULL DEFAULT 0,
  NAME VARCHAR(64) NOT NULL DEFAULT '',
  ip VARCHAR(32) NOT NULL DEFAULT '',
  udpport INT NOT NULL DEFAULT 0,
  PORT INT NOT NULL DEFAULT 0,
  maxhttpconnections INT NOT NULL DEFAULT 0,
  maxbandwidth INT NOT NULL DEFAULT 0
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- Operator accounts: userpwd is the 32 lower-case hex digits of the MD5 of
-- the password; ctrlwind is the console number (0: no permission); enable 0
-- disables the account.
CREATE TABLE book_admin (
  username VARCHAR(50) COLLATE utf8mb4_bin NOT NULL,
  userpwd CHAR(32) NOT NULL DEFAULT '',
  ctrlwind INT NOT NULL DEFAULT 0,
  enable INT NOT NULL DEFAULT 1,
  PRIMARY KEY (username)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
