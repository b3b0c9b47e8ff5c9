-- A small sample installation for the local run and the tests (load after
-- tests/schema.sql).
--
-- Operator account: user "operator", password "Korvane#2024" (console
-- number 1). userpwd holds the MD5 of the password in lower-case hex.

INSERT INTO book_admin (username, userpwd, ctrlwind, enable) VALUES
  ('operator', 'd73f196720100819452380f9c7b8bb67', 1, 1);

INSERT INTO serverplaystream (streamid, name) VALUES
  (1, 'Building A'),
  (2, 'Building B'),
  (3, '操场');

-- Types 0, 6, 7, 8, 10 and 12 (12: consoles) are not offered for selection.
INSERT INTO terminal (id, terminalname, netstate, devicestate, taskstate, typeid, mac) VALUES
  (1, 'Hall A1', 1, 1, 0, 1, '00:1a:2b:3c:4d:01'),
  (2, 'Hall A2', 1, 1, 1, 1, '00:1a:2b:3c:4d:02'),
  (3, 'Corridor B1', 1, 0, 0, 2, '00:1a:2b:3c:4d:03'),
  (4, 'Corridor B2', 0, 0, 0, 2, '00:1a:2b:3c:4d:04'),
  (5, '操场广播', 1, 1, 0, 3, '00:1a:2b:3c:4d:05'),
  (6, 'Gate', 1, 1, 0, 1, '00:1a:2b:3c:4d:06'),
  (7, 'Console 1', 0, 1, 0, 12, 'ff:ff:ff:ff:00:01');

INSERT INTO terminalofgroup (terminalid, groupid) VALUES
  (1, 1), (2, 1), (3, 2), (4, 2), (5, 3), (1, 3);

INSERT INTO media (id, name, filename, typeid) VALUES
  (1, 'Morning bell', 'bell_morning.mp3', 'mp3'),
  (2, 'School song', 'school_song.mp3', 'mp3'),
  (3, 'Fire drill notice', 'fire_drill.tts', 'tts'),
  (4, 'Unsorted recording', 'recording_0412.wav', NULL);

-- The emergency task (type 7) that the emergency page starts.
INSERT INTO task (taskid, taskname, timelengthtype, timelength, prepower, datasendmodel, state, enddate, tasktype) VALUES
  (1, 'emergency', 2, 1, 0, 0, 0, '0000-00-00', 7);

INSERT INTO serverbaseparam (workstate, currectconnectcount, taskcount, currentbandwidth, NAME, ip,
                             udpport, PORT, maxhttpconnections, maxbandwidth) VALUES
  (1, 3, 0, 0, 'Korvane Server', '127.0.0.1', 8888, 8090, 200, 10240);
